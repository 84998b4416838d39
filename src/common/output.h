// A sink for one output stream. Each Write hands the whole message on in one
// call, so messages from different threads never mix inside one another.
// Thread-safe. Write errors are ignored: they never change what the run does.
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

  void Write(std::string_view message) const { write_(message); }

 private:
  explicit Output(std::function<void(std::string_view)> write) : write_(std::move(write)) {}
  std::function<void(std::string_view)> write_;
};

}  // namespace sitegauge
