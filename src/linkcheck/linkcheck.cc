#include "linkcheck/linkcheck.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/workers.h"

namespace sitegauge::linkcheck {
namespace {

struct CheckOutcome {
  int Status = 0;
  std::optional<Error> Err = std::nullopt;  // set exactly when no response decided the check
};

// Only the status matters, so no body is ever wanted: the client drains a
// short remainder to keep the connection, or drops a long one.
bool noBody(int, const http::Headers&) { return false; }

// The status of one URL: HEAD, and GET only when HEAD brought no response or
// a status of 400 or more, which many servers give HEAD alone (routes that
// handle only GET, a CDN's 403). The GET's outcome is final whatever it is.
// A URL that does not parse cannot be made into a request: the client sends
// nothing for either method and answers with the parser's own message, which
// is the outcome.
CheckOutcome headOrGet(std::stop_token ctx, http::Session& session, std::string_view userAgent,
                       std::string_view u) {
  // A HEAD told to come back later is not asked again: the GET decides, and
  // it is the one that waits and retries.
  const http::Request head{.Method = http::Method::kHead,
                           .Url = u,
                           .UserAgent = userAgent,
                           .WantBody = noBody,
                           .LaterRetries = 0,
                           .LaterFollowUp = true};
  const http::FetchResult headResult = session.Fetch(head, ctx);
  if (!headResult.Err && headResult.Resp.StatusCode < 400) {
    return {.Status = headResult.Resp.StatusCode};
  }

  const http::Request get{
      .Method = http::Method::kGet, .Url = u, .UserAgent = userAgent, .WantBody = noBody};
  http::FetchResult getResult = session.Fetch(get, ctx);
  if (getResult.Err) return {.Status = 0, .Err = std::move(getResult.Err)};
  return {.Status = getResult.Resp.StatusCode};
}

// Checks the n URLs that urlAt(k) gives for k below n; each text must live as
// long as the Results.
template <typename UrlAt>
Results checkAll(std::stop_token ctx, std::size_t n, const UrlAt& urlAt, int concurrency,
                 http::Client& client, std::string_view userAgent,
                 const ProgressCallback& progressCallback) {
  const int workers = WorkerCount(concurrency);

  // State below is protected by mu.
  std::mutex mu;
  Results statuses;
  statuses.reserve(n);

  // The list is known whole, so each worker takes the next URL by counting:
  // no queue to feed, and no wake-up between checks. The pool's threads are
  // joined before the list leaves the call.
  RunOnThreads(
      static_cast<std::size_t>(workers), n, [&client] { return http::Session(client); },
      [&](std::size_t k, http::Session& session) {
        const std::string_view u = urlAt(k);
        const auto [status, err] = headOrGet(ctx, session, userAgent, u);
        const bool ok = !err && status >= 200 && status < 400;
        {
          std::lock_guard lock(mu);
          statuses.AddChecked(u, status, ok, err ? std::string_view(err->Message) : "");
        }
        if (progressCallback) progressCallback(ok);
      });
  return statuses;
}

}  // namespace

Results Check(std::stop_token ctx, const std::vector<std::string_view>& urls, int concurrency,
              http::Client& client, std::string_view userAgent,
              const ProgressCallback& progressCallback) {
  return checkAll(
      std::move(ctx), urls.size(), [&urls](std::size_t k) { return urls[k]; }, concurrency, client,
      userAgent, progressCallback);
}

Results Check(std::stop_token ctx, const UrlTable& table, std::span<const UrlId> ids,
              int concurrency, http::Client& client, std::string_view userAgent,
              const ProgressCallback& progressCallback) {
  return checkAll(
      std::move(ctx), ids.size(), [&](std::size_t k) { return table.Text(ids[k]); }, concurrency,
      client, userAgent, progressCallback);
}

}  // namespace sitegauge::linkcheck
