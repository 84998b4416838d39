// The values a fetch is made of: the request asked for, the response
// received, its header fields, and what a fetch hands back. Plain data, with
// no part of the client behind them, so that every layer can name them.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace sitegauge::http {

enum class Method { kGet, kHead };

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
  // Retry-After) is asked again, each after the wait it names, for which the
  // host is left alone. Past it such an answer is final at once.
  int LaterRetries = 2;
  // Another request for the same URL follows such an answer when this one is
  // not asked again (a HEAD whose GET decides): the host is then left alone
  // for the wait asked all the same. Otherwise no wait is taken that no
  // request of ours comes after.
  bool LaterFollowUp = false;
  // The body is wanted whole (a page whose links are read, a sitemap): one
  // that its connection cuts short is asked for once more, on a new
  // connection. Unset, the answer's status is what counts, and it stands.
  bool WholeBody = false;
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
  // Set when the body ended before its framing did (EOF or a reset before
  // its end), or by the time limit: the failure, read as a fetch's failure
  // reads, naming the cut. Body then holds what had arrived. A body cut by
  // our own bounds (MaxBody) is no such failure.
  std::optional<Error> Cut;
};

struct FetchResult {
  Response Resp;
  // Set when no response was obtained; its message reads
  // `Get "URL": cause` (or `Head ...`), except for a URL the parser rejects,
  // from which no request is formed: then it is the parser's own message.
  std::optional<Error> Err;
};

}  // namespace sitegauge::http
