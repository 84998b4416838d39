#include "sitemap/sitemap.h"

#include <malloc.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/strings.h"
#include "common/workers.h"
#include "sitemap/gzip.h"
#include "sitemap/sitemap_internal.h"
#include "sitemap/xml.h"
#include "urlutil/urlutil.h"

namespace sitegauge::sitemap {

const Error ErrNotFound{"sitemap not found"};

namespace {

// The body counts as compressed by its name or its declared type alone;
// content coding was already undone by the client.
bool looksCompressed(std::string_view u, const http::Headers& headers) {
  return AsciiLower(u).ends_with(".gz") ||
         AsciiLower(headers.Get("Content-Type")).find("gzip") != std::string::npos;
}

Error tooLarge(std::size_t bound) { return Error{Format("sitemap larger than %zu bytes", bound)}; }

Error unrecognized() { return Error{std::string(kUnrecognized)}; }

UrlSet newSet(const ReadState& state) { return state.Table ? UrlSet(state.Table) : UrlSet(); }

struct Body {
  std::string Data;
  std::optional<Error> Err;
};

// The document at u as plain bytes, decompressed when it counts as gzip.
Body fetchBody(const ReadState& state, http::Session& session, std::string_view u) {
  http::Request request{
      .Method = http::Method::kGet,
      .Url = u,
      .UserAgent = state.UserAgent,
      .WantBody = [](int status, const http::Headers&) { return status == 200; },
      .MaxBody = state.MaxDocumentBytes,
      .WholeBody = true,
  };
  auto [resp, err] = session.Fetch(request, state.Ctx);
  if (err) return {{}, std::move(err)};
  if (resp.StatusCode != 200) return {{}, Error{resp.Status}};
  if (resp.BodyTruncated) return {{}, tooLarge(state.MaxDocumentBytes)};
  // A document cut short, once more after it was asked for again, is not read
  // for what had arrived: a list cut off would pass for a shorter one.
  if (resp.Cut) return {{}, std::move(resp.Cut)};
  // Any other trouble with the body (a gzip stream that stops) leaves what
  // had arrived, which is read as the whole document.
  std::string data = std::move(resp.Body);
  if (looksCompressed(u, resp.Headers) && HasGzipHeader(data)) {
    GunzipResult plain = Gunzip(data, state.MaxDocumentBytes);
    if (plain.TooLarge) return {{}, tooLarge(state.MaxDocumentBytes)};
    data = std::move(plain.Data);
  }
  return {std::move(data), std::nullopt};
}

// Either a page list (Pages has entries; any index entries beside them do
// not count), or an index (Index has entries), or Err.
DecodedDocument decode(std::string data) {
  DecodedDocument doc = DecodeSitemapDocument(data);
  std::string().swap(data);
  if (doc.Err || (doc.Pages.URLs.empty() && doc.Index.Sitemaps.empty())) {
    return {.Pages = {}, .Index = {}, .Err = unrecognized()};
  }
  if (!doc.Pages.URLs.empty()) doc.Index = {};
  return doc;
}

// A page list's non-empty locs, trimmed, back to back: about half the size of
// the decoded entries, for the time that the list waits to be gathered.
struct PageUrls {
  std::string Text;
  std::vector<std::uint32_t> Ends;  // of each URL in Text; documents are bounded
};

PageUrls packPages(const urlSet& pages) {
  PageUrls packed;
  std::size_t bytes = 0;
  for (const urlEntry& entry : pages.URLs) bytes += entry.Loc.size();
  packed.Text.reserve(bytes);
  packed.Ends.reserve(pages.URLs.size());
  for (const urlEntry& entry : pages.URLs) {
    const std::string_view loc = TrimSpace(entry.Loc);
    if (loc.empty()) continue;
    packed.Text += loc;
    packed.Ends.push_back(static_cast<std::uint32_t>(packed.Text.size()));
  }
  return packed;
}

void addPages(UrlSet& found, const PageUrls& pages) {
  const std::string_view text = pages.Text;
  std::size_t begin = 0;
  for (const std::uint32_t end : pages.Ends) {
    found.emplace(text.substr(begin, end - begin));
    begin = end;
  }
}

// The sitemaps that an index read at depth sends to the level below: each
// non-empty loc not requested before, in document order, and none at all
// below the deepest level. Those returned count as requested from now on.
void queueEntries(ReadState& state, const siteIndex& index, int depth,
                  std::vector<std::string>& level) {
  if (depth >= kMaxIndexDepth) return;
  for (const indexEntry& entry : index.Sitemaps) {
    std::string loc(TrimSpace(entry.Loc));
    if (loc.empty() || !state.Requested.insert(loc).second) continue;
    level.push_back(std::move(loc));
  }
}

// The reading of the sitemaps that one index names, level by level: all that
// it names, then all that those name, and so on. A level is read whole before
// the next one begins, so a sitemap is read at the least depth at which it is
// named whatever the order in which answers arrive, and the depth bound cuts
// the same sitemaps in every run.
//
// Readers fetch and decode; the thread that started them gathers the page
// lists into the result, so the table that the URLs are interned into grows
// on that thread alone, as it would with no readers.
struct IndexReading {
  IndexReading(std::size_t maxReady, int depth) : MaxReady(maxReady), Depth(depth) {}

  const std::size_t MaxReady;
  std::mutex Mu;
  std::condition_variable LevelChanged;  // a level begins, or the reading ends
  std::condition_variable ReadyChanged;  // a page list arrives, or one is taken
  // State below is protected by Mu, and so is the ReadState's Requested while
  // the readers run.
  std::vector<std::string> Level;  // the sitemaps at Depth
  std::size_t Taken = 0;           // of Level, the ones a reader has taken
  std::vector<std::string> Next;   // named at Depth, to be read at Depth + 1
  int Depth;
  int Busy = 0;  // readers with a sitemap in hand
  bool Done = false;
  // Page lists read and not yet gathered; at most MaxReady, so that a slow
  // gatherer holds back the readers rather than piling documents up.
  std::deque<PageUrls> Ready;
};

// One reader's loop: takes the next sitemap of the level, fetches and decodes
// it with no lock held, then hands on what it gave. The reader that finishes
// a level's last sitemap starts the next level, or ends the reading.
void readLevels(ReadState& state, IndexReading& r) {
  http::Session session(state.Client);
  std::unique_lock lock(r.Mu);
  for (;;) {
    r.LevelChanged.wait(lock, [&] { return r.Done || r.Taken < r.Level.size(); });
    if (r.Done) return;
    const std::string u = std::move(r.Level[r.Taken++]);
    const int depth = r.Depth;
    ++r.Busy;
    lock.unlock();

    DecodedDocument doc;
    if (!state.Ctx.stop_requested()) {
      // A sitemap that fails is passed over.
      if (auto [data, err] = fetchBody(state, session, u); !err) doc = decode(std::move(data));
    }
    const bool isPageList = !doc.Pages.URLs.empty();
    PageUrls pages = isPageList ? packPages(doc.Pages) : PageUrls{};
    if (isPageList) doc = {};

    lock.lock();
    if (isPageList) {
      r.ReadyChanged.wait(lock, [&] { return r.Ready.size() < r.MaxReady; });
      r.Ready.push_back(std::move(pages));
      r.ReadyChanged.notify_all();
    } else if (!doc.Err) {
      queueEntries(state, doc.Index, depth, r.Next);
    }
    --r.Busy;
    if (r.Taken == r.Level.size() && r.Busy == 0) {
      if (r.Next.empty()) {
        r.Done = true;
        r.ReadyChanged.notify_all();
      } else {
        r.Level = std::exchange(r.Next, {});
        r.Taken = 0;
        ++r.Depth;
      }
      r.LevelChanged.notify_all();
    }
  }
}

// Every page URL that the sitemaps named by index (read at depth) list,
// directly or through the indexes among them, read by state.Workers threads.
// Failing sitemaps are passed over.
UrlSet readIndex(ReadState& state, const siteIndex& index, int depth) {
  const int workers = WorkerCount(state.Workers);
  IndexReading r(static_cast<std::size_t>(workers), depth + 1);
  UrlSet found = newSet(state);
  queueEntries(state, index, depth, r.Level);
  if (r.Level.empty()) return found;
  {
    std::vector<std::jthread> readers;
    readers.reserve(static_cast<std::size_t>(workers));
    for (int i = 0; i < workers; ++i) readers.emplace_back([&] { readLevels(state, r); });
    std::unique_lock lock(r.Mu);
    for (;;) {
      r.ReadyChanged.wait(lock, [&] { return r.Done || !r.Ready.empty(); });
      if (r.Ready.empty()) break;
      const PageUrls pages = std::move(r.Ready.front());
      r.Ready.pop_front();
      r.ReadyChanged.notify_all();
      lock.unlock();
      addPages(found, pages);
      lock.lock();
    }
  }  // the readers are joined here, before the reading leaves the call
  // The documents were freed into the allocator's arenas of the readers'
  // threads, which the threads of later phases would not reuse: handed back,
  // they no longer add to the run's peak.
  malloc_trim(0);
  return found;
}

}  // namespace

ReadResult fetchOne(ReadState& state, http::Session& session, std::string_view u, int depth) {
  state.Requested.emplace(u);
  auto [data, err] = fetchBody(state, session, u);
  if (err) return {{}, std::move(err)};
  return parseSitemapXML(state, std::move(data), depth);
}

ReadResult parseSitemapXML(ReadState& state, std::string data, int depth) {
  DecodedDocument doc = decode(std::move(data));
  if (doc.Err) return {{}, std::move(doc.Err)};
  if (!doc.Pages.URLs.empty()) {
    UrlSet found = newSet(state);
    for (const urlEntry& entry : doc.Pages.URLs) {
      const std::string_view loc = TrimSpace(entry.Loc);
      if (!loc.empty()) found.emplace(loc);
    }
    return {std::move(found), std::nullopt};
  }
  const siteIndex index = std::move(doc.Index);
  doc = {};
  return {readIndex(state, index, depth), std::nullopt};
}

FetchAllResult FetchAll(std::stop_token ctx, std::string_view target, http::Client& client,
                        std::string_view userAgent, FetchOptions options) {
  const std::string origin = urlutil::Origin(target);
  ReadState state{.Ctx = std::move(ctx),
                  .Client = client,
                  .UserAgent = userAgent,
                  .Workers = options.Workers,
                  .Table = options.Table};
  http::Session session(client);
  UrlSet found = newSet(state);
  bool counted = false;
  // Both candidates are always requested, also one that an index already
  // named, one after the other: the second one's index skips what the first
  // one's reading requested.
  for (const char* path : {"/sitemap.xml", "/sitemap_index.xml"}) {
    auto [urls, err] = fetchOne(state, session, origin + path, 0);
    if (err || urls.empty()) continue;
    counted = true;
    found.merge(std::move(urls));
  }
  if (!counted) return {{}, ErrNotFound};
  return {std::move(found), std::nullopt};
}

}  // namespace sitegauge::sitemap
