/*
 * Runs one zlib inflate stream across consecutive gzip members. The first step sets the stream up,
 * later steps carry it on, and a step after a member's end only rewinds it. Reset and the
 * destructor release it only if it was set up.
 */
#include "common/inflater.h"

#include <algorithm>
#include <climits>

namespace sitegauge {

Inflater::~Inflater() {
  if (init_) inflateEnd(&z_);
}

void Inflater::Reset() {
  if (init_) inflateEnd(&z_);
  z_ = z_stream{};
  init_ = false;
  initFailed_ = false;
  inMember_ = false;
}

Inflater::Step Inflater::Inflate(std::string_view& in, char* out, std::size_t outSize) {
  if (!init_) {
    z_ = z_stream{};
    // 16 + window bits: gzip members only, never raw deflate or zlib.
    if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) {
      initFailed_ = true;
      return {Z_MEM_ERROR, 0};
    }
    init_ = true;
  } else if (!inMember_) {
    inflateReset(&z_);
  }
  inMember_ = true;
  // zlib counts in uInt, so a longer input is handed over in part and the rest waits for the next
  // step. With 100 bytes given and 30 left unread, the view advances by 70.
  const auto given = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT_MAX));
  z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z_.avail_in = given;
  z_.next_out = reinterpret_cast<Bytef*>(out);
  const auto room = static_cast<uInt>(std::min<std::size_t>(outSize, UINT_MAX));
  z_.avail_out = room;
  const int rc = inflate(&z_, Z_NO_FLUSH);
  in.remove_prefix(given - z_.avail_in);
  if (rc == Z_STREAM_END) inMember_ = false;
  return {rc, room - z_.avail_out};
}

std::string Inflater::ErrorText() const {
  if (initFailed_) return "gzip: cannot initialise decoder";
  return "gzip: " + std::string(z_.msg != nullptr ? z_.msg : "corrupt input");
}

}  // namespace sitegauge
