#include "linkcheck/linkcheck.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "common/error.h"
#include "common/sync.h"

namespace sitegauge::linkcheck {
namespace {

struct job {
  std::string_view u;  // points into the caller's set, alive for the whole call
};

struct CheckOutcome {
  int Status = 0;
  std::optional<Error> Err = std::nullopt;  // set exactly when no response decided the check
};

// Only the status matters, so no body is ever wanted: the client drains a
// short remainder to keep the connection, or drops a long one.
bool noBody(int, const http::Headers&) { return false; }

// The status of one URL: HEAD, and GET only when HEAD brought no response, a
// 405 or a 5xx. The GET's outcome is final whatever it is. A URL that does not
// parse cannot be made into a request: the client sends nothing for either
// method and answers with the parser's own message, which is the outcome.
CheckOutcome headOrGet(std::stop_token ctx, http::Session& session, std::string_view userAgent,
                       std::string_view u) {
  const http::Request head{
      .Method = http::Method::kHead, .Url = u, .UserAgent = userAgent, .WantBody = noBody};
  const http::FetchResult headResult = session.Fetch(head, ctx);
  if (!headResult.Err) {
    const int s = headResult.Resp.StatusCode;
    if (s < 500 && s != 405) return {.Status = s};
  }

  const http::Request get{
      .Method = http::Method::kGet, .Url = u, .UserAgent = userAgent, .WantBody = noBody};
  http::FetchResult getResult = session.Fetch(get, ctx);
  if (getResult.Err) return {.Status = 0, .Err = std::move(getResult.Err)};
  return {.Status = getResult.Resp.StatusCode};
}

}  // namespace

Results Check(std::stop_token ctx, const std::vector<std::string_view>& urls, int concurrency,
              http::Client& client, std::string_view userAgent,
              const ProgressCallback& progressCallback) {
  // Without a worker the feeding below would wait forever on a full queue.
  const int workers = concurrency < 1 ? 1 : concurrency;

  // State below is protected by mu.
  std::mutex mu;
  Results statuses;
  statuses.reserve(urls.size());

  BoundedQueue<job> jobs(2 * static_cast<std::size_t>(workers));
  WaitGroup wg;
  {
    std::vector<std::jthread> pool;
    pool.reserve(static_cast<std::size_t>(workers));
    for (int i = 0; i < workers; ++i) {
      wg.Add();
      pool.emplace_back([&] {
        http::Session session(client);
        while (std::optional<job> j = jobs.Pop()) {
          const auto [status, err] = headOrGet(ctx, session, userAgent, j->u);
          const bool ok = !err && status >= 200 && status < 400;
          {
            std::lock_guard lock(mu);
            statuses.AddChecked(j->u, status, ok, err ? std::string_view(err->Message) : "");
          }
          if (progressCallback) progressCallback(ok);
        }
        wg.Done();
      });
    }

    for (std::string_view u : urls) jobs.Push(job{.u = u});
    jobs.Close();
    wg.Wait();
  }  // the pool's threads are joined here, before the list leaves the call
  return statuses;
}

}  // namespace sitegauge::linkcheck
