// Helpers shared by the client's tests: request builders, a gate for handlers
// that must hold a response back, gzip, and a raw TCP listener for peers that
// cpp-httplib cannot play (a stalled TLS handshake, endless headers, CONNECT).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "http/client.h"
#include "testing/gate.h"
#include "testing/gzip.h"

namespace sitegauge::http::testutil {

using namespace std::chrono_literals;

inline Request Req(std::string_view url, Method method = Method::kGet,
                   std::string_view ua = "sitegauge/1.0") {
  Request r;
  r.Method = method;
  r.Url = url;
  r.UserAgent = ua;
  return r;
}

inline ClientOptions WithTimeout(std::chrono::nanoseconds timeout) {
  ClientOptions o;
  o.Timeout = timeout;
  return o;
}

inline std::string ErrText(const FetchResult& r) { return r.Err ? r.Err->Message : "(no error)"; }

inline FetchResult Get(Client& client, std::string_view url,
                       std::string_view ua = "sitegauge/1.0") {
  Session session(client);
  return session.Fetch(Req(url, Method::kGet, ua));
}

using sitegauge::testing::Gate;
using sitegauge::testing::Gzip;

// Accepts connections on 127.0.0.1 and hands each to `serve` on the
// listener's thread, one at a time.
class RawServer {
 public:
  explicit RawServer(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 16);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const int conn = accept(fd_, nullptr, nullptr);
        if (conn < 0) continue;
        serve_(conn);
        close(conn);
      }
    });
  }
  ~RawServer() {
    thread_.request_stop();
    thread_.join();
    close(fd_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  [[nodiscard]] int Port() const { return port_; }

  // Reads up to the end of a request head (or 5 s, or the peer closing).
  static std::string ReadHead(int fd) {
    std::string head;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (head.find("\r\n\r\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    return head;
  }

  static bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  std::function<void(int)> serve_;
  int fd_ = -1;
  int port_ = 0;
  std::jthread thread_;
};

}  // namespace sitegauge::http::testutil
