// A loopback HTTP server for tests: cpp-httplib on 127.0.0.1 with a port the
// OS chooses, started in the constructor's thread and stopped and joined by
// the destructor. Handlers run on the server's threads.
#pragma once

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace sitegauge::testing {

class TestServer {
 public:
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Register routes before Start.
  httplib::Server& Routes() { return server_; }
  // Binds and starts serving; returns once the server accepts connections.
  void Start();

  [[nodiscard]] int Port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by path.
  [[nodiscard]] std::string Url(std::string_view path = "") const;
  // Requests served so far (every method, every path).
  [[nodiscard]] int RequestCount() const { return requests_.load(); }
  // Distinct client connections that sent a request so far.
  [[nodiscard]] int ConnectionCount() const;

 private:
  httplib::Server server_;
  std::jthread thread_;
  int port_ = 0;
  int listenFd_ = -1;
  std::atomic<int> requests_{0};
  mutable std::mutex mu_;
  std::set<std::pair<std::string, int>> peers_;  // protected by mu_
};

}  // namespace sitegauge::testing
