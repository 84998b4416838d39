// The shared HTTP client: one Client for the whole run, and one Session per
// thread that sends requests through it (HTTP/1.1, HTTP/2, TLS).
// Client is thread-safe and shared by every Session (they share its DNS cache
// and TLS sessions) and outlives them; a Session is used by one thread at a
// time and keeps its connections open between requests.
// Plain http sent directly is written and read by us on the session's pool of connections (pool.h);
// HTTPS, a proxy or credentials in the URL take libcurl's whole transfer (transfer.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/options.h"
#include "http/types.h"

namespace sitegauge::http {

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

 private:
  friend class Session;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class Session {
 public:
  explicit Session(Client& client);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Sends the request, following redirects. The cookies its answers set go
  // with its later requests (cookies.h), and are forgotten when it returns.
  // Any response counts as success, whatever its status. A stop request
  // aborts the fetch in flight.
  [[nodiscard]] FetchResult Fetch(const Request& request, std::stop_token stop = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sitegauge::http
