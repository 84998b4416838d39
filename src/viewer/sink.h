// Output gathered in one buffer and handed on in large writes, for pages of
// many megabytes. Keeps the first failure of the destination; later output is
// dropped. Not thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace sitegauge::viewer {

class Sink {
 public:
  // Writes to a file descriptor that the caller owns; a failure's message
  // names the destination as `name`.
  static Sink ToFd(int fd, std::string name);
  // Appends to *out, which must outlive the sink.
  static Sink ToString(std::string* out);

  Sink(Sink&&) = default;
  Sink& operator=(Sink&&) = default;

  // Writers append to this buffer directly and call Drain now and then.
  [[nodiscard]] std::string& Buffer() { return buffer_; }
  void Append(std::string_view text) { buffer_.append(text); }
  // Hands the buffer on once it holds a large piece.
  void Drain() {
    if (buffer_.size() >= kPiece) flush();
  }
  // Hands on the rest; the first failure, if any.
  [[nodiscard]] std::optional<Error> Finish();

 private:
  static constexpr std::size_t kPiece = 1 << 20;
  using Write = std::function<std::optional<Error>(std::string_view)>;
  explicit Sink(Write write) : write_(std::move(write)) {}
  void flush();

  Write write_;
  std::string buffer_;
  std::optional<Error> failure_;
};

}  // namespace sitegauge::viewer
