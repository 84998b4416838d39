#include "testing/server.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <iostream>

namespace sitegauge::testing {

TestServer::TestServer() {
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    requests_.fetch_add(1);
    std::lock_guard lock(mu_);
    peers_.emplace(req.remote_addr, req.remote_port);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // cpp-httplib listens with a backlog of 5 and serves each keep-alive
  // connection on one pool thread: a burst of workers would wait a second for
  // a resent SYN, or for a thread. Keep the socket so Start can raise the
  // backlog, and give the pool room for every worker a test starts.
  server_.set_socket_options([this](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    listenFd_ = sock;
  });
  server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server_.set_keep_alive_max_count(1000);
  // Without it each loopback exchange waits on delayed acknowledgements.
  server_.set_tcp_nodelay(true);
}

void TestServer::Start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ > 0 && listenFd_ >= 0) ::listen(listenFd_, 128);
  if (port_ <= 0) {
    std::cerr << "test server: cannot bind a loopback port\n";
    std::abort();
  }
  thread_ = std::jthread([this] { server_.listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::cerr << "test server: did not start\n";
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TestServer::~TestServer() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

int TestServer::ConnectionCount() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(peers_.size());
}

std::string TestServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace sitegauge::testing
