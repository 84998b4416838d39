// Helpers shared by the client's tests: request builders, and the shared
// test helpers they use (a gate for handlers that must hold a response back,
// gzip, a raw TCP listener for peers that cpp-httplib cannot play: a stalled
// TLS handshake, endless headers, CONNECT).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "http/client.h"
#include "testing/gate.h"
#include "testing/gzip.h"
#include "testing/raw_server.h"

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
using sitegauge::testing::GzipBomb;

using sitegauge::testing::RawServer;

}  // namespace sitegauge::http::testutil
