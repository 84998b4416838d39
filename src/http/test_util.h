// Helpers shared by the client's tests: request builders, a gate for handlers
// that must hold a response back, gzip, a raw TCP listener for peers that
// cpp-httplib cannot play (a stalled TLS handshake, endless headers, CONNECT),
// and a resolver whose lookups can be counted.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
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

// A DNS-over-HTTPS resolver on loopback (the localhost certificate from
// testdata, so clients trust it through the test CA) that answers every query
// NXDOMAIN: after `delay`, or when held only once released. Counts what it is
// asked.
class DohResolver {
 public:
  explicit DohResolver(const std::string& testdata, bool held = false,
                       std::chrono::milliseconds delay = {})
      : held_(held),
        delay_(delay),
        server_((testdata + "/localhost.pem").c_str(), (testdata + "/localhost.key").c_str()) {
    server_.Post("/dns-query", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string& q = req.body;
      {
        std::lock_guard lock(mu_);
        ++asked_[NameOf(q) + (TypeOf(q) == 28 ? " AAAA" : " A")];
      }
      if (held_) gate_.Wait();
      if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
      if (q.size() < 12) {
        res.status = 400;
        return;
      }
      std::string answer = q;
      answer[2] = static_cast<char>(0x81);  // a response; recursion desired
      answer[3] = static_cast<char>(0x83);  // recursion available; NXDOMAIN
      for (int i = 6; i < 12; ++i) answer[i] = 0;
      res.set_content(answer, "application/dns-message");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { server_.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~DohResolver() {
    gate_.Open();
    server_.stop();
    thread_.join();
  }
  DohResolver(const DohResolver&) = delete;
  DohResolver& operator=(const DohResolver&) = delete;

  // Lets held answers go, and answers at once from now on.
  void Release() { gate_.Open(); }
  [[nodiscard]] std::string Url() const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/dns-query";
  }
  // How often each "name type" was asked ("gone.invalid A", "gone.invalid AAAA").
  [[nodiscard]] std::map<std::string, int> Asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  // The question's name, labels joined by dots.
  static std::string NameOf(const std::string& q) {
    std::string name;
    for (std::size_t p = 12; p < q.size() && q[p] != 0;) {
      const auto n = static_cast<unsigned char>(q[p]);
      if (!name.empty()) name += '.';
      name += q.substr(p + 1, n);
      p += 1 + n;
    }
    return name;
  }
  static int TypeOf(const std::string& q) {
    const std::size_t end = q.find('\0', 12);
    if (end == std::string::npos || end + 2 >= q.size()) return 0;
    return static_cast<unsigned char>(q[end + 1]) << 8 | static_cast<unsigned char>(q[end + 2]);
  }

  const bool held_;
  const std::chrono::milliseconds delay_;
  Gate gate_;  // declared before the server: handlers wait on it
  httplib::SSLServer server_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, int> asked_;  // protected by mu_
  std::jthread thread_;
};

}  // namespace sitegauge::http::testutil
