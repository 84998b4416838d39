/*
 * Accepts loopback connections on one thread and runs the handler for each on a worker thread.
 * Workers only shut their sockets down; the descriptors stay in fds_ until the destructor closes
 * them. The destructor ends the acceptor first, so no connection is added while it shuts down
 * sockets and joins workers.
 */
#include "testing/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>

namespace sitegauge::testing {

RawServer::RawServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listenFd_, 64) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::cerr << "raw server: cannot listen on loopback\n";
    std::abort();
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::jthread([this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd p{listenFd_, POLLIN, 0};
      // Wakes at least every 50 ms to notice a stop request, which a blocking accept would not
      // see.
      if (poll(&p, 1, 50) <= 0) continue;
      const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      accepted_.fetch_add(1);
      std::lock_guard lock(mu_);
      fds_.push_back(fd);
      workers_.emplace_back([this, fd](std::stop_token workerStop) {
        handler_(fd, workerStop);
        // Not closed here: the number could be reused by another descriptor, which the destructor
        // would then shut down and close.
        shutdown(fd, SHUT_RDWR);
      });
    }
  });
}

RawServer::~RawServer() {
  acceptor_.request_stop();
  acceptor_.join();
  std::vector<std::jthread> workers;
  {
    std::lock_guard lock(mu_);
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  // Every worker is asked to stop before the first join, so their waits overlap instead of adding
  // up.
  for (auto& w : workers) w.request_stop();
  workers.clear();  // joins
  for (int fd : fds_) close(fd);
  close(listenFd_);
}

std::string RawServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

bool RawServer::SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a vanished peer a false return instead of a SIGPIPE that ends the
    // process.
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string RawServer::ReadRequestHead(int fd) {
  std::string head;
  char buffer[4096];
  // The size is checked before each read, so the result can pass 1 MiB by up to 4095 bytes. It may
  // also hold body bytes that arrived with the headers.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < (1 << 20)) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, 5000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return head;
}

}  // namespace sitegauge::testing
