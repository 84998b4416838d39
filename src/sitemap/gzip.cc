#include "sitemap/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

namespace sitegauge::sitemap {
namespace {

constexpr unsigned char kFlagHeaderCrc = 0x02;
constexpr unsigned char kFlagExtra = 0x04;
constexpr unsigned char kFlagName = 0x08;
constexpr unsigned char kFlagComment = 0x10;
constexpr unsigned char kFlagReserved = 0xE0;

// Owns an inflate stream set up for gzip members only.
class Inflater {
 public:
  Inflater() { ok_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  [[nodiscard]] bool Ok() const { return ok_; }
  z_stream& Stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

unsigned char Byte(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

}  // namespace

bool HasGzipHeader(std::string_view data) {
  if (data.size() < 10 || Byte(data, 0) != 0x1f || Byte(data, 1) != 0x8b || Byte(data, 2) != 8) {
    return false;
  }
  const unsigned char flags = Byte(data, 3);
  if ((flags & kFlagReserved) != 0) return false;
  std::size_t pos = 10;
  if ((flags & kFlagExtra) != 0) {
    if (data.size() - pos < 2) return false;
    const std::size_t extraLen = Byte(data, pos) | (std::size_t{Byte(data, pos + 1)} << 8);
    pos += 2;
    if (data.size() - pos < extraLen) return false;
    pos += extraLen;
  }
  for (const unsigned char flag : {kFlagName, kFlagComment}) {
    if ((flags & flag) == 0) continue;
    const std::size_t end = data.find('\0', pos);
    if (end == std::string_view::npos) return false;
    pos = end + 1;
  }
  if ((flags & kFlagHeaderCrc) != 0) {
    if (data.size() - pos < 2) return false;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(pos));
    const std::uint32_t stored = Byte(data, pos) | (std::uint32_t{Byte(data, pos + 1)} << 8);
    if ((crc & 0xFFFF) != stored) return false;
  }
  return true;
}

GunzipResult Gunzip(std::string_view data, std::size_t maxBytes) {
  GunzipResult result;
  Inflater inflater;
  if (!inflater.Ok()) return result;
  z_stream& zs = inflater.Stream();
  // Callers bound the compressed size far below 4 GiB (uInt); longer input is
  // read up to that point only.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), UINT32_MAX));
  const auto buffer = std::make_unique<std::array<unsigned char, 64 * 1024>>();
  for (;;) {
    zs.next_out = buffer->data();
    zs.avail_out = static_cast<uInt>(buffer->size());
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t got = buffer->size() - zs.avail_out;
    if (got > maxBytes - result.Data.size()) {
      return {.Data = {}, .TooLarge = true};
    }
    result.Data.append(reinterpret_cast<const char*>(buffer->data()), got);
    if (rc == Z_OK) continue;
    if (rc != Z_STREAM_END || zs.avail_in == 0) break;
    // Another member follows only when the rest begins with a header of its own.
    const std::string_view rest(reinterpret_cast<const char*>(zs.next_in), zs.avail_in);
    if (!HasGzipHeader(rest) || inflateReset(&zs) != Z_OK) break;
  }
  return result;
}

}  // namespace sitegauge::sitemap
