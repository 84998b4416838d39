// The one owner of a zlib inflate stream: gzip members (RFC 1952) decoded one
// step at a time, for the HTTP client's streaming bodies and the sitemap
// reader's files. Used by one thread at a time.
#pragma once

#include <zlib.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace sitegauge {

class Inflater {
 public:
  Inflater() = default;
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Forgets the stream; the next step begins a new one.
  void Reset();

  struct Step {
    int Code = Z_OK;           // zlib's: Z_OK, Z_STREAM_END, Z_BUF_ERROR, or an error
    std::size_t Produced = 0;  // bytes written to the output
  };

  // Inflates from in, advancing it past what was consumed, into at most
  // outSize bytes at out. Z_STREAM_END: a member ended, and the next step
  // begins another. Z_BUF_ERROR: no progress was possible. Any other code but
  // Z_OK is an error, which ErrorText describes.
  [[nodiscard]] Step Inflate(std::string_view& in, char* out, std::size_t outSize);

  // "gzip: " and what went wrong, after a step that failed.
  [[nodiscard]] std::string ErrorText() const;

  // True when the data so far ended inside a member.
  [[nodiscard]] bool Unfinished() const { return init_ && inMember_; }

  // Decodes a stream that arrives in pieces, members joined, handing the
  // output to emit(ptr, n), which returns false to stop early. Returns false
  // on corrupt input, with the cause in error.
  template <typename Emit>
  bool Feed(const char* data, std::size_t n, std::string& error, Emit&& emit) {
    std::string_view in(data, n);
    while (!in.empty()) {
      std::array<char, 16384> out;
      const Step step = Inflate(in, out.data(), out.size());
      if (step.Code != Z_OK && step.Code != Z_STREAM_END && step.Code != Z_BUF_ERROR) {
        error = ErrorText();
        return false;
      }
      if (step.Produced > 0 && !emit(out.data(), step.Produced)) return true;
      if (step.Code == Z_BUF_ERROR && step.Produced == 0) break;
    }
    return true;
  }

 private:
  z_stream z_{};
  bool init_ = false;
  bool initFailed_ = false;
  bool inMember_ = false;
};

}  // namespace sitegauge
