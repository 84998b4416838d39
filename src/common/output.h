// A sink for one output stream. Each Write hands the whole message on in one
// call, so messages from different threads never mix inside one another.
// Thread-safe. A failed write changes nothing but its own result: the caller
// may stop making what would follow, and nothing else is affected.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sitegauge {

class Output {
 public:
  // Writes to a file descriptor (1 or 2), one write(2) per message.
  static Output ForFd(int fd);
  // Appends to *sink under a lock; for tests, which read *sink after the run.
  static Output ForString(std::string* sink);
  // Hands each message to write, which says whether it went out; for tests
  // that watch each message, or refuse one. write must be thread-safe when
  // the Output is shared between threads.
  static Output ForFunction(std::function<bool(std::string_view)> write);

  // True when the whole message went out; false when the stream refused it
  // (a closed pipe, a full disk), and then the rest of it is dropped.
  bool Write(std::string_view message) const { return write_(message); }

 private:
  explicit Output(std::function<bool(std::string_view)> write) : write_(std::move(write)) {}
  std::function<bool(std::string_view)> write_;
};

}  // namespace sitegauge
