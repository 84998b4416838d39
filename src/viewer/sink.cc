/*
 * Wraps each destination in a function that flush calls with the whole buffer; Finish hands on the
 * remainder and returns the first failure.
 */
#include "viewer/sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sitegauge::viewer {

Sink Sink::ToFd(int fd, std::string name) {
  return Sink([fd, name = std::move(name)](std::string_view text) -> std::optional<Error> {
    while (!text.empty()) {
      // A write may take only part of the text, so the loop goes on with the rest; one interrupted
      // by a signal is repeated.
      const ssize_t n = ::write(fd, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      // A return of 0 sets no errno, so EIO is reported instead.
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

void Sink::flush() {
  // After a failure the buffer is still cleared, so dropped output does not pile up.
  if (!failure_ && !buffer_.empty()) failure_ = write_(buffer_);
  buffer_.clear();
}

std::optional<Error> Sink::Finish() {
  flush();
  return failure_;
}

}  // namespace sitegauge::viewer
