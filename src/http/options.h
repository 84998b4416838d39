// What a Client is built with: its time limits, back-off and pause budget, and
// the settings only tests change. A plain value, copied into the client.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace sitegauge::http
