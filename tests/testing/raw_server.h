// A loopback TCP server for tests that need to misbehave below HTTP: answer
// garbage, trickle bytes, never answer. Each accepted connection runs the
// handler on a thread of its own; the destructor shuts every connection down
// and joins all threads, so a handler blocked on its socket ends too.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sitegauge::testing {

class RawServer {
 public:
  // handler(fd, stop): serve one connection; return to close it. Long waits
  // should watch `stop` (the destructor requests it) or block on fd, which
  // the destructor shuts down.
  using Handler = std::function<void(int fd, std::stop_token stop)>;

  explicit RawServer(Handler handler);
  // For a handler that ends by itself or waits only on fd.
  explicit RawServer(std::function<void(int fd)> handler)
      : RawServer([h = std::move(handler)](int fd, std::stop_token) { h(fd); }) {}
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  [[nodiscard]] int Port() const { return port_; }
  [[nodiscard]] std::string Url(std::string_view path = "") const;
  [[nodiscard]] int Accepted() const { return accepted_.load(); }

  // Helpers for handlers.
  static bool SendAll(int fd, std::string_view bytes);
  // Reads until the end of the request headers ("\r\n\r\n"), EOF, error or
  // 5 s without a byte.
  static std::string ReadRequestHead(int fd);

 private:
  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::vector<int> fds_;               // protected by mu_
  std::vector<std::jthread> workers_;  // protected by mu_
  std::jthread acceptor_;
};

}  // namespace sitegauge::testing
