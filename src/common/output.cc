#include "common/output.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace sitegauge {

Output Output::ForFd(int fd) {
  return Output([fd](std::string_view message) {
    // A message is one write; only a partial write (a full pipe) takes more.
    while (!message.empty()) {
      const ssize_t n = ::write(fd, message.data(), message.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      message.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  });
}

Output Output::ForString(std::string* sink) {
  auto mu = std::make_shared<std::mutex>();
  return Output([sink, mu](std::string_view message) {
    std::lock_guard lock(*mu);
    sink->append(message);
    return true;
  });
}

Output Output::ForFunction(std::function<bool(std::string_view)> write) {
  return Output(std::move(write));
}

}  // namespace sitegauge
