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

#include "common/error.h"

namespace sitegauge::http {

enum class Method { kGet, kHead };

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

// Response headers in the order received; names compared without regard to case.
class Headers {
 public:
  void Add(std::string name, std::string value) {
    entries_.emplace_back(std::move(name), std::move(value));
  }
  // The first value of `name`, empty when absent.
  [[nodiscard]] std::string_view Get(std::string_view name) const;
  [[nodiscard]] bool Has(std::string_view name) const;
  [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& Entries() const {
    return entries_;
  }
  void Remove(std::string_view name);
  void Clear() { entries_.clear(); }
  void Reserve(std::size_t n) { entries_.reserve(n); }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

struct Request {
  http::Method Method = http::Method::kGet;
  std::string_view Url;
  // Sent as the User-Agent header; empty: no User-Agent header at all.
  std::string_view UserAgent = {};
  // Decides, once the final response's status and headers are in, whether its
  // body is read. Unset: read it. When false the body is closed unread: a small
  // remainder is drained so the connection can be reused, a large one aborted.
  std::function<bool(int status, const http::Headers& headers)> WantBody = {};
  // Most body bytes kept, and most bytes of a compressed body read. Past it
  // the read stops, Response::BodyTruncated is set, and the connection is not
  // reused.
  std::size_t MaxBody = std::numeric_limits<std::size_t>::max();
  // Run once, on the fetching thread, while the fetch's first request is under
  // way (connecting, sent, its answer awaited): work that would otherwise
  // leave the connection idle. Not run when no request could be begun.
  std::function<void()> WhileWaiting = {};
  // How many times an answer that asks to come back later (429, or 503 with
  // Retry-After) is asked again, each after the wait it names. Whatever the
  // number, the host is left alone for that wait.
  int LaterRetries = 2;
};

struct Response {
  int StatusCode = 0;
  std::string Status;      // code and reason phrase, as in "404 Not Found"
  std::string Proto = {};  // "HTTP/1.1", "HTTP/2.0"
  http::Headers Headers;
  std::string Url;   // the URL the final response came from
  std::string Body;  // empty when not read
  bool BodyTruncated = false;
  // Set when the body read ended early (time limit, lost connection); Body
  // then holds what had arrived.
  std::optional<Error> BodyError;
};

struct FetchResult {
  Response Resp;
  // Set when no response was obtained; its message reads
  // `Get "URL": cause` (or `Head ...`), except for a URL the parser rejects,
  // from which no request is formed: then it is the parser's own message.
  std::optional<Error> Err;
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

  // Sends the request, following redirects. Any response counts as success,
  // whatever its status. A stop request aborts the fetch in flight.
  [[nodiscard]] FetchResult Fetch(const Request& request, std::stop_token stop = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sitegauge::http
