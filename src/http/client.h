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

#include "http/types.h"

namespace sitegauge::http {

struct ClientOptions {
  // Bounds one whole fetch: connect, TLS, every redirect and the body read.
  // Zero or below, or too long to add to the clock: no overall limit.
  std::chrono::nanoseconds Timeout = std::chrono::seconds(10);
  // Bounds on opening a TCP connection and on a TLS handshake, whatever the
  // overall limit. Tests shorten them.
  std::chrono::milliseconds ConnectTimeout = std::chrono::seconds(30);
  std::chrono::milliseconds TlsHandshakeTimeout = std::chrono::seconds(10);
  // How long, over the whole run, one host may keep every request to it
  // waiting by answering 429 (or 503 with Retry-After); past it, such answers
  // are final at once. Tests shorten it.
  std::chrono::milliseconds PauseBudget = std::chrono::minutes(2);
  // The waits between tries when a host that has answered in this run stops
  // taking connections; after the last one it is taken as down for the rest
  // of the run. Tests shorten them.
  std::vector<std::chrono::milliseconds> Backoff = {
      std::chrono::milliseconds(250), std::chrono::milliseconds(500), std::chrono::seconds(1),
      std::chrono::seconds(2), std::chrono::seconds(4)};
  // The audited site's URL. Its host (on any port) backs off on
  // TargetBackoff instead, about a minute in all, since every later verdict
  // depends on it: a deploy or a reboot of the one server audited commonly
  // takes longer than the others' back-off. Empty: no host is told apart.
  std::string Target = {};
  std::vector<std::chrono::milliseconds> TargetBackoff = {
      std::chrono::milliseconds(250), std::chrono::milliseconds(500), std::chrono::seconds(1),
      std::chrono::seconds(2),        std::chrono::seconds(4),        std::chrono::seconds(4),
      std::chrono::seconds(8),        std::chrono::seconds(8),        std::chrono::seconds(8),
      std::chrono::seconds(8),        std::chrono::seconds(8),        std::chrono::seconds(8)};
  // Told of each of those waits as it begins, with the origin ("host:port")
  // waited for. Only tests set it: to see a back-off, and to end an outage.
  std::function<void(std::string_view origin, std::chrono::milliseconds wait)> OnBackoffWait =
      nullptr;
  // Names are resolved over DNS-over-HTTPS at this URL instead of by the
  // system's resolver. Only tests set it: a resolver they can observe.
  std::string DohUrl = {};
  // The variables the client reads (the proxy settings, SSL_CERT_FILE and
  // SSL_CERT_DIR). Unset: the process environment, read once when the client
  // is built. Only tests set it.
  std::optional<std::map<std::string, std::string>> Environment = std::nullopt;
};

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
