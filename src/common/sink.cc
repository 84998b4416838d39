/*
 * Gathers text and passes it to a write callback in pieces, counting the bytes accepted. The first
 * error is kept, and the callback is not called after it. Finish must come last, since a partial
 * piece waits in the buffer until then.
 */
#include "common/sink.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sitegauge {

Sink::Sink(Write write, std::size_t pieceBytes)
    : write_(std::move(write)), pieceBytes_(std::max<std::size_t>(pieceBytes, 1)) {
  // A piece and the last entry that took it past its size, so that the
  // buffer grows once; a very large piece grows as it fills.
  buffer_.reserve(std::min<std::size_t>(pieceBytes_, 64 << 20) + 4096);
}

Sink Sink::ToFd(int fd, std::string name) {
  return Sink([fd, name = std::move(name)](std::string_view text) -> std::optional<Error> {
    while (!text.empty()) {
      const ssize_t n = ::write(fd, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      // A return of 0 sets no errno, so it is reported as EIO.
      if (n <= 0) return Error{"writing " + name + ": " + std::strerror(n < 0 ? errno : EIO)};
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
  });
}

Sink Sink::ToString(std::string* out) {
  return Sink([out](std::string_view text) -> std::optional<Error> {
    out->append(text);
    return std::nullopt;
  });
}

void Sink::Put(std::string_view text) {
  if (!buffer_.empty()) {
    // The inner min stops the subtraction wrapping when Append has filled the buffer past
    // pieceBytes_. With pieces of 4 and "abc" held, room is 1.
    const std::size_t room = pieceBytes_ - std::min(pieceBytes_, buffer_.size());
    const std::size_t head = std::min(room, text.size());
    buffer_.append(text.substr(0, head));
    text.remove_prefix(head);
    if (buffer_.size() < pieceBytes_) return;
    flush();
  }
  while (text.size() >= pieceBytes_ && !failure_) {
    failure_ = write_(text.substr(0, pieceBytes_));
    if (!failure_) handed_ += pieceBytes_;
    text.remove_prefix(pieceBytes_);
  }
  if (!failure_) buffer_.append(text);
}

void Sink::flush() {
  if (!failure_ && !buffer_.empty()) {
    failure_ = write_(buffer_);
    if (!failure_) handed_ += buffer_.size();
  }
  // Cleared after a failure too, so dropped output does not pile up.
  buffer_.clear();
}

std::optional<Error> Sink::Finish() {
  flush();
  return failure_;
}

}  // namespace sitegauge
