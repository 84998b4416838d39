// The crawl engine: a breadth-first, depth-bounded crawl of one site by a
// fixed pool of worker threads. Crawl is safe to call from any thread; its
// callbacks run on its workers, several at once.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.h"
#include "http/client.h"
#include "model/crawl_result.h"

namespace sitegauge::crawler {

// `url` is the interned text: it, and its address, stay valid as long as the
// CrawlResult that Crawl returns. `pending` is the crawl queue's length at the
// moment of the call.
using VisitedCallback =
    std::function<void(const std::string_view& url, std::int64_t depth, std::int64_t pending)>;
using ErrorCallback =
    std::function<void(const std::string_view& url, const Error& err, std::int64_t pending)>;

// Most bytes of one page body read into memory; the links come from what was read.
inline constexpr std::size_t kMaxPageBytes = 8 << 20;

// What the crawl keeps of each page's links: the lists, in the outlink graph,
// or (for a caller that only counts) whether each URL was linked at all, in
// CrawlResult::Linked.
enum class Outlinks { kListed, kLinkedOnly };

// Crawls from startURL (used exactly as given) and returns once every worker
// has ended. concurrency workers (at least 1: a smaller value runs one, see
// WorkerCount) fetch at once; 2 × concurrency tasks wait in the queue proper.
// Either callback may be empty. The pages fetched are every URL within
// maxDepth links of the start (on its host, when sameHostOnly), each once and
// at its shortest depth, whatever the order in which the answers come: two
// crawls of an unchanged site fetch the same pages. Each level is taken
// first-in-first-out, so one worker visits in plain breadth-first order; puts
// from inside a worker never wait, whatever the number of links on a page,
// so the crawl always finishes. Once ctx has stopped, the requests in flight
// are aborted and every task still queued is dropped unfetched.
[[nodiscard]] CrawlResult Crawl(std::stop_token ctx, std::string_view startURL,
                                std::int64_t maxDepth, int concurrency, bool sameHostOnly,
                                http::Client& client, std::string_view userAgent,
                                const VisitedCallback& visitedCallback,
                                const ErrorCallback& errorCallback,
                                Outlinks outlinks = Outlinks::kListed);

}  // namespace sitegauge::crawler
