// Output gathered in one buffer and handed on in large writes, for documents
// of many megabytes. Keeps the first failure of the destination; later output
// is dropped, and writers may ask Ok to stop making it. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace sitegauge {

class Sink {
 public:
  // Hands a piece on; the failure, if the destination refused it.
  using Write = std::function<std::optional<Error>(std::string_view)>;
  static constexpr std::size_t kPiece = 1 << 20;

  // Pieces are handed on once they hold pieceBytes or more.
  explicit Sink(Write write, std::size_t pieceBytes = kPiece);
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
  // Appends text and hands on each piece the moment it holds pieceBytes, cut
  // there: every piece but the last is of that size. What fills whole pieces
  // goes on from where it lies, without a copy.
  void Put(std::string_view text);
  // Hands the buffer on once it holds a large piece.
  void Drain() {
    if (buffer_.size() >= pieceBytes_) flush();
  }
  // The bytes handed on so far.
  [[nodiscard]] std::uint64_t Handed() const { return handed_; }
  // False once a write has failed.
  [[nodiscard]] bool Ok() const { return !failure_; }
  // Hands on the rest; the first failure, if any.
  [[nodiscard]] std::optional<Error> Finish();

 private:
  void flush();

  Write write_;
  std::size_t pieceBytes_;
  std::string buffer_;
  std::uint64_t handed_ = 0;
  std::optional<Error> failure_;
};

}  // namespace sitegauge
