#include "crawler/crawler.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/workers.h"
#include "crawler/sync.h"
#include "htmlx/htmlx.h"
#include "model/chunked_vector.h"
#include "urlutil/urlutil.h"

namespace sitegauge::crawler {
namespace {

struct Task {
  UrlId Id;
  std::int64_t Depth;
};

// The crawl's task queue, taken a level at a time. A URL's depth is the
// length of its shortest path of links from the start, and a task starts only
// once its depth is certain: once every page two levels above it has been
// read. Every page that could link to it from one level higher up has then at
// least been taken, and each of those, as it is read, moves the URL's task up
// a level before its own task ends (see Push). Tasks of the two lowest levels
// not yet complete are taken, the lower level first, each level first-in-
// first-out; with one worker that is the plain breadth-first order.
//
// A put never blocks: a worker that finds a page with thousands of links
// cannot stall the pool while every other worker is also waiting to put.
// Pending, as the callbacks see it, is the number of tasks waiting, up to
// `capacity`.
class TaskQueue {
 public:
  explicit TaskQueue(std::size_t capacity) : capacity_(capacity) {}

  // Puts the ids as tasks at depth: first `fresh` URLs queued for the first
  // time, then `raised` URLs whose task waits one level deeper, which moves up
  // to depth (the task left behind is taken later and dropped as stale).
  void Push(std::int64_t depth, const std::vector<UrlId>& fresh, const std::vector<UrlId>& raised) {
    if (fresh.empty() && raised.empty()) return;
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      Level& level = at(depth);
      for (UrlId id : fresh) level.Waiting.push_back(id);
      for (UrlId id : raised) level.Waiting.push_back(id);
      level.Outstanding += static_cast<std::int64_t>(fresh.size() + raised.size());
      if (!raised.empty()) at(depth + 1).Outstanding -= static_cast<std::int64_t>(raised.size());
      waiting_ += fresh.size() + raised.size();
      setLength();
      wake = depth <= base_ + 1;
    }
    if (wake) notEmpty_.notify_all();
  }

  // Ends a task taken at depth. The level is complete once none of its tasks
  // is left, and then the level two below it may start.
  void Done(std::int64_t depth) {
    bool advanced = false;
    {
      std::lock_guard lock(mu_);
      --at(depth).Outstanding;
      while (!levels_.empty() && levels_.front().Outstanding == 0) {
        // What still waits in a complete level is stale: each of its URLs
        // was taken, or moved up, before the level's last task ended.
        waiting_ -= levels_.front().Waiting.size();
        levels_.pop_front();
        ++base_;
        advanced = true;
      }
      if (advanced) setLength();
    }
    if (advanced) notEmpty_.notify_all();
  }

  // Waits for a task that may start; nullopt once the queue is closed.
  std::optional<Task> Pop() {
    std::unique_lock lock(mu_);
    std::optional<Task> t;
    notEmpty_.wait(lock, [&] { return closed_ || (t = takeFront()).has_value(); });
    return t;
  }

  // A task that may start now, if there is one; never waits.
  std::optional<Task> TryPop() {
    std::lock_guard lock(mu_);
    return takeFront();
  }

  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    notEmpty_.notify_all();
  }

  // Tasks waiting, read without the lock: a snapshot.
  [[nodiscard]] std::int64_t Length() const { return length_.load(std::memory_order_relaxed); }

 private:
  struct Level {
    std::deque<UrlId> Waiting;
    // Tasks of the level put and not yet done, stale ones aside.
    std::int64_t Outstanding = 0;
  };

  // Caller holds mu_. depth is at least base_: a task is put only by a page
  // one level above, whose own level is not complete.
  Level& at(std::int64_t depth) {
    const auto i = static_cast<std::size_t>(depth - base_);
    while (levels_.size() <= i) levels_.emplace_back();
    return levels_[i];
  }

  // Caller holds mu_.
  std::optional<Task> takeFront() {
    for (std::size_t i = 0; i < 2 && i < levels_.size(); ++i) {
      std::deque<UrlId>& waiting = levels_[i].Waiting;
      if (waiting.empty()) continue;
      const Task t{waiting.front(), base_ + static_cast<std::int64_t>(i)};
      waiting.pop_front();
      --waiting_;
      setLength();
      return t;
    }
    return std::nullopt;
  }

  void setLength() {
    length_.store(static_cast<std::int64_t>(std::min(waiting_, capacity_)),
                  std::memory_order_relaxed);
  }

  const std::size_t capacity_;
  std::atomic<std::int64_t> length_{0};

  // State below is protected by mu_. levels_[i] holds depth base_ + i; every
  // level below base_ is complete.
  std::mutex mu_;
  std::condition_variable notEmpty_;
  std::deque<Level> levels_;
  std::int64_t base_ = 0;
  std::size_t waiting_ = 0;
  bool closed_ = false;
};

// What the crawl knows of one URL: seen as a link only; queued, with the
// depth of its task modulo 4; or taken from the queue (visited, or dropped
// once the context has ended). A page read at depth d meets queued URLs of
// depths d - 1 to d + 2 only (see TaskQueue), so the residue names the depth.
using UrlState = std::uint8_t;
inline constexpr UrlState kSeen = 0;
inline constexpr UrlState kTaken = 1;
constexpr UrlState queuedAt(std::int64_t depth) { return static_cast<UrlState>(4 + (depth & 3)); }

// A page's links, each once, in the order first seen: an open-addressing set
// of ids that one worker clears for every page.
class LinkSet {
 public:
  void Clear(std::size_t links) {
    std::size_t size = 16;
    while (size < 2 * links) size *= 2;
    slots_.assign(size, kEmpty);
  }
  // True when id was not yet in the set.
  bool Insert(UrlId id) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = (id * std::size_t{0x9E3779B1}) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == id) return false;
      if (slots_[i] == kEmpty) {
        slots_[i] = id;
        return true;
      }
    }
  }

 private:
  static constexpr UrlId kEmpty = ~UrlId{0};
  std::vector<UrlId> slots_;
};

// A lock alone on its cache line, so that workers holding neighbouring
// shards' locks do not slow each other.
struct alignas(64) ShardLock {
  AdaptiveMutex Mu;
};

bool isHTMLPage(int status, const http::Headers& headers) {
  return status == 200 && headers.Get("Content-Type").starts_with("text/html");
}

class Engine {
 public:
  Engine(std::stop_token ctx, std::int64_t maxDepth, int concurrency, bool sameHostOnly,
         http::Client& client, std::string_view userAgent, std::string origin,
         const VisitedCallback& visitedCallback, const ErrorCallback& errorCallback,
         Outlinks outlinks)
      : ctx_(std::move(ctx)),
        maxDepth_(maxDepth),
        sameHostOnly_(sameHostOnly),
        listLinks_(outlinks == Outlinks::kListed),
        client_(client),
        userAgent_(userAgent),
        origin_(std::move(origin)),
        visitedCallback_(visitedCallback),
        errorCallback_(errorCallback),
        tasks_(2 * static_cast<std::size_t>(concurrency)) {}

  CrawlResult Run(std::string_view startURL, int concurrency) {
    {
      auto [id, text, inserted] = intern(startURL);
      state(id).store(queuedAt(0), std::memory_order_relaxed);
      startId_ = id;
    }
    {
      std::vector<std::jthread> workers;
      workers.reserve(static_cast<std::size_t>(concurrency));
      for (int i = 0; i < concurrency; ++i) workers.emplace_back([this] { worker(); });

      // The start task is counted before the closing thread looks at the count,
      // so the queue cannot close before the start task is in it.
      wgTasks_.Add(1);
      std::jthread closer([this] {
        wgTasks_.Wait();
        tasks_.Close();
      });
      tasks_.Push(0, {startId_}, {});
    }  // joins the closing thread, then the workers
    if (!listLinks_) {
      // Every other URL was interned as some page's link.
      result_.Linked.assign(result_.Urls.Size(), true);
      result_.Linked[startId_] = startLinked_.load(std::memory_order_relaxed);
    }
    return std::move(result_);
  }

 private:
  // Takes the lock of the text's shard only: the hash is worked out before.
  UrlTable::Interned intern(std::string_view text) {
    const UrlTable::Hashed h = UrlTable::Hash(text);
    std::lock_guard lock(shardLocks_[h.Shard()].Mu);
    return result_.Urls.Intern(h);
  }

  // The state of id, made on first use: a URL is kSeen until a task is put
  // for it. Ids come from the table in order, so the states grow a block at
  // a time, under growMu_, for every id below the one asked.
  std::atomic_ref<UrlState> state(UrlId id) {
    if (id >= stateSize_.load(std::memory_order_acquire)) {
      std::lock_guard lock(growMu_);
      const std::size_t want = (std::size_t{id} / kStateBlock + 1) * kStateBlock;
      if (state_.size() < want) state_.resize(want, kSeen);
      stateSize_.store(state_.size(), std::memory_order_release);
    }
    return std::atomic_ref<UrlState>(state_[id]);
  }

  // Buffers one worker reuses from page to page.
  struct Scratch {
    std::vector<std::string> links;
    LinkSet listed;
    std::vector<UrlId> pageLinks;
    OutlinkGraph::Coded coded;
    std::vector<std::pair<UrlId, const std::string_view*>> candidates;
    std::vector<UrlId> toEnqueue;
    std::vector<UrlId> toRaise;
  };

  // A page fetched whose links are not read yet: they are read while the
  // worker's next request is under way, so the connection does not idle
  // while a page is parsed. Its task is done once they are.
  struct Pending {
    Task Of{};
    std::optional<http::Response> Page;
  };

  void worker() {
    http::Session session(client_);
    Scratch scratch;
    Pending pending;
    for (;;) {
      std::optional<Task> task = tasks_.TryPop();
      if (!task) {
        // Nothing to fetch meanwhile, and the pending page's links may be all
        // the work left: they are read before waiting for a task.
        finish(pending, scratch);
        task = tasks_.Pop();
        if (!task) break;
      }
      // A task whose URL has since been queued a level up is stale: the
      // task that replaced it is the one counted.
      if (!take(*task)) continue;
      // Once the context has ended, every remaining task is dropped, so the
      // count drains to zero and the queue closes.
      if (ctx_.stop_requested()) {
        done(*task);
        continue;
      }
      const std::string_view* url = &result_.Urls.Text(task->Id);
      {
        std::lock_guard lock(resultMu_);
        result_.Visited.push_back(task->Id);
      }
      if (!visit(session, *task, *url, scratch, pending)) done(*task);
    }
    finish(pending, scratch);
  }

  // Reads the pending page's links, if there is one, and ends its task.
  void finish(Pending& pending, Scratch& scratch) {
    if (!pending.Page) return;
    pageStep(pending.Of, *pending.Page, scratch);
    pending.Page.reset();
    done(pending.Of);
  }

  // The one live task of its URL, taken; false for a stale one.
  bool take(const Task& task) {
    UrlState queued = queuedAt(task.Depth);
    return state(task.Id).compare_exchange_strong(queued, kTaken, std::memory_order_relaxed);
  }

  // Ends a task: fetched and its links (if any) queued, or dropped.
  void done(const Task& task) {
    tasks_.Done(task.Depth);
    wgTasks_.Done();
  }

  // Fetches the task's page. True when it became the pending page, whose task
  // ends with its links read; false when the task is done.
  bool visit(http::Session& session, const Task& task, const std::string_view& url,
             Scratch& scratch, Pending& pending) {
    if (visitedCallback_) visitedCallback_(url, task.Depth, tasks_.Length());

    http::FetchResult fetched = session.Fetch(
        http::Request{
            .Method = http::Method::kGet,
            .Url = url,
            .UserAgent = userAgent_,
            .WantBody = isHTMLPage,
            .MaxBody = kMaxPageBytes,
            .WhileWaiting = [&] { finish(pending, scratch); },
            .WholeBody = true,
        },
        ctx_);
    finish(pending, scratch);  // when nothing could be sent
    if (fetched.Err) {
      {
        std::lock_guard lock(resultMu_);
        result_.Errors.emplace(task.Id, *fetched.Err);
      }
      if (errorCallback_) errorCallback_(url, *fetched.Err, tasks_.Length());
      return false;
    }
    if (!isHTMLPage(fetched.Resp.StatusCode, fetched.Resp.Headers)) return false;
    // A page that came cut (its connection ended it, or the time limit) is
    // no page fetched fine, but the links read before the cut are still its
    // links; one cut by our own bound is read as it came.
    if (fetched.Resp.Cut) {
      {
        std::lock_guard lock(resultMu_);
        result_.Errors.emplace(task.Id, *fetched.Resp.Cut);
      }
      if (errorCallback_) errorCallback_(url, *fetched.Resp.Cut, tasks_.Length());
    }
    pending.Of = task;
    pending.Page = std::move(fetched.Resp);
    return true;
  }

  void pageStep(const Task& task, const http::Response& resp, Scratch& scratch) {
    // Links resolve as a browser resolves them: against the URL the page came
    // from after redirects (or its base element), while the page stays keyed
    // under its task URL.
    const htmlx::PageLinks page =
        htmlx::ExtractLinks(resp.Body, resp.Url, resp.Headers.Get("Content-Type"));
    scratch.links.clear();
    const urlutil::Normalizer normalizer(page.Base);
    for (const std::string& href : page.Hrefs) {
      urlutil::Normalized n = normalizer.Normalize(href);
      if (n.Ok) scratch.links.push_back(std::move(n.Url));
    }
    if (scratch.links.empty()) return;

    const bool queueLinks = task.Depth < maxDepth_;
    scratch.listed.Clear(scratch.links.size());
    scratch.pageLinks.clear();
    scratch.candidates.clear();
    scratch.toEnqueue.clear();
    scratch.toRaise.clear();
    for (const std::string& link : scratch.links) {
      auto [id, text, inserted] = intern(link);
      if (!scratch.listed.Insert(id)) continue;
      if (id == startId_ && !listLinks_) startLinked_.store(true, std::memory_order_relaxed);
      scratch.pageLinks.push_back(id);
      if (!queueLinks) continue;
      std::atomic_ref<UrlState> s = state(id);
      const UrlState now = s.load(std::memory_order_relaxed);
      if (now == queuedAt(task.Depth + 2)) {
        // Queued by a page of this page's level, but this page is one link
        // nearer the start. It was on the host when queued.
        if (raise(s, task.Depth)) scratch.toRaise.push_back(id);
        continue;
      }
      if (now != kSeen) continue;
      if (sameHostOnly_) {
        scratch.candidates.emplace_back(id, text);
      } else if (claim(s, task.Depth + 1)) {
        scratch.toEnqueue.push_back(id);
      }
    }
    if (listLinks_) {
      // Coded here, so that the lock is held only to copy the bytes in.
      scratch.coded.Set(task.Id, scratch.pageLinks);
      std::lock_guard lock(resultMu_);
      result_.Outlinks.Add(scratch.coded);
    }

    // The host test parses URLs, so it runs only for links no task has been
    // put for yet.
    for (const auto& [id, link] : scratch.candidates) {
      std::atomic_ref<UrlState> s = state(id);
      if (s.load(std::memory_order_relaxed) != kSeen) continue;
      if (urlutil::SameHost(origin_, *link) && claim(s, task.Depth + 1)) {
        scratch.toEnqueue.push_back(id);
      }
    }

    // Counted before this page's task ends, so that its level cannot look
    // complete with them unqueued.
    wgTasks_.Add(static_cast<std::int64_t>(scratch.toEnqueue.size()));
    tasks_.Push(task.Depth + 1, scratch.toEnqueue, scratch.toRaise);
  }

  const std::stop_token ctx_;
  const std::int64_t maxDepth_;
  const bool sameHostOnly_;
  const bool listLinks_;
  http::Client& client_;
  const std::string_view userAgent_;
  const std::string origin_;
  const VisitedCallback& visitedCallback_;
  const ErrorCallback& errorCallback_;

  // Puts the URL's one task, unless another worker has just done so.
  static bool claim(std::atomic_ref<UrlState> s, std::int64_t depth) {
    UrlState seen = kSeen;
    return s.compare_exchange_strong(seen, queuedAt(depth), std::memory_order_relaxed);
  }
  // Moves the URL's waiting task from depth + 2 to depth + 1, unless another
  // page of depth has just done so.
  static bool raise(std::atomic_ref<UrlState> s, std::int64_t depth) {
    UrlState deeper = queuedAt(depth + 2);
    return s.compare_exchange_strong(deeper, queuedAt(depth + 1), std::memory_order_relaxed);
  }

  static constexpr std::size_t kStateBlock = ChunkedVector<UrlState>::kBlock;

  TaskQueue tasks_;
  WaitGroup wgTasks_;
  UrlId startId_ = 0;                     // set before any worker starts
  std::atomic<bool> startLinked_{false};  // when the lists are not kept

  // result_.Urls is interned into under the lock of each text's shard (see
  // UrlTable), and its texts are read without a lock. The rest of result_ is
  // protected by resultMu_, held only to append.
  std::array<ShardLock, UrlTable::kShards> shardLocks_;
  AdaptiveMutex resultMu_;
  CrawlResult result_;
  // By UrlId, read and written as atomics; grown under growMu_, and
  // stateSize_ is its size, read without the lock.
  std::mutex growMu_;
  ChunkedVector<UrlState> state_;
  std::atomic<std::size_t> stateSize_{0};
};

}  // namespace

CrawlResult Crawl(std::stop_token ctx, std::string_view startURL, std::int64_t maxDepth,
                  int concurrency, bool sameHostOnly, http::Client& client,
                  std::string_view userAgent, const VisitedCallback& visitedCallback,
                  const ErrorCallback& errorCallback, Outlinks outlinks) {
  concurrency = WorkerCount(concurrency);
  Engine engine(std::move(ctx), maxDepth, concurrency, sameHostOnly, client, userAgent,
                urlutil::Origin(startURL), visitedCallback, errorCallback, outlinks);
  return engine.Run(startURL, concurrency);
}

}  // namespace sitegauge::crawler
