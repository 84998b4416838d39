// A session's pool of plain HTTP/1.1 connections: requests for plain http,
// sent directly, are written and read by us (plain.h) on connections that
// libcurl opens (name lookup, connecting and their failures stay libcurl's),
// kept open between requests. Used by one Session's thread only.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/hop.h"
#include "http/plain.h"
#include "http/transfer.h"
#include "urlutil/url.h"

namespace sitegauge::http {

class PlainPool {
 public:
  // transfer configures and drives the handles that open connections, and
  // holds their error text.
  explicit PlainPool(Transfer& transfer);
  ~PlainPool();
  PlainPool(const PlainPool&) = delete;
  PlainPool& operator=(const PlainPool&) = delete;

  // The port of a request we speak HTTP/1.1 for ourselves: plain http, no
  // proxy, no credentials in the URL, a host libcurl would not rewrite.
  // nullopt: the request goes through libcurl's transfer.
  [[nodiscard]] static std::optional<int> PortFor(const urlutil::Url& url, const std::string& host,
                                                  const std::string& proxy);

  // Sends the request that hop was reset for on an idle connection to
  // host:port, or a new one (always, when fresh), and reads its response
  // into hop. An idle connection that turns out closed, or to hold bytes
  // that are no answer, ends it with Resend::kStaleConnection.
  HopOutcome Run(const urlutil::Url& url, const std::string& host, int port,
                 const std::string& referer, Hop& hop, const Limits& limits, bool fresh,
                 std::function<void()>& whileWaiting);

 private:
  struct Conn;
  static constexpr std::size_t kMaxConns = 8;

  HopOutcome Connect(Conn& c, const std::string& origin, const Limits& limits,
                     std::function<void()>& whileWaiting);
  // The request head as libcurl would write it for the same fields.
  void WriteRequest(const urlutil::Url& url, const std::string& host, int port,
                    const std::string& referer, const Hop& hop);

  Transfer& transfer_;
  // Idle connections, the most recently used last; and the one whose
  // opening failed last, kept for its handle's details.
  std::vector<std::unique_ptr<Conn>> idle_;
  std::unique_ptr<Conn> failed_;
  ReadBuffer readBuffer_;
  std::string requestText_;
  // Readable once a stop was requested during an exchange; woken_ says a
  // count is to be taken from it before the next one.
  int wakeFd_ = -1;
  std::atomic<bool> woken_{false};
};

}  // namespace sitegauge::http
