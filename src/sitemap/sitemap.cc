#include "sitemap/sitemap.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/strings.h"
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
  };
  auto [resp, err] = session.Fetch(request, state.Ctx);
  if (err) return {{}, std::move(err)};
  if (resp.StatusCode != 200) return {{}, Error{resp.Status}};
  if (resp.BodyTruncated) return {{}, tooLarge(state.MaxDocumentBytes)};
  // A body read that ended early (resp.BodyError) leaves what had arrived,
  // which is read as the whole document.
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

// The page list's non-empty locs, trimmed; they view the list's texts.
std::vector<std::string_view> pageUrls(const urlSet& pages) {
  std::vector<std::string_view> urls;
  urls.reserve(pages.URLs.size());
  for (const urlEntry& entry : pages.URLs) {
    const std::string_view loc = TrimSpace(entry.Loc);
    if (!loc.empty()) urls.push_back(loc);
  }
  return urls;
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
struct IndexReading {
  std::mutex Mu;
  std::condition_variable Changed;
  // State below is protected by Mu, and so is the ReadState's Requested while
  // the readers run.
  std::vector<std::string> Level;  // the sitemaps at Depth
  std::size_t Taken = 0;           // of Level, the ones a reader has taken
  std::vector<std::string> Next;   // named at Depth, to be read at Depth + 1
  int Depth = 0;
  int Busy = 0;  // readers with a sitemap in hand
  bool Done = false;
  UrlSet Found;
};

// One reader's loop: takes the next sitemap of the level, fetches and decodes
// it with no lock held, then adds what it gave. The reader that finishes a
// level's last sitemap starts the next level, or ends the reading.
void readLevels(ReadState& state, IndexReading& r) {
  http::Session session(state.Client);
  std::unique_lock lock(r.Mu);
  for (;;) {
    r.Changed.wait(lock, [&] { return r.Done || r.Taken < r.Level.size(); });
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
    const std::vector<std::string_view> pages = pageUrls(doc.Pages);

    lock.lock();
    --r.Busy;
    for (const std::string_view p : pages) r.Found.emplace(p);
    if (!doc.Err) queueEntries(state, doc.Index, depth, r.Next);
    if (r.Taken == r.Level.size() && r.Busy == 0) {
      if (r.Next.empty()) {
        r.Done = true;
      } else {
        r.Level = std::exchange(r.Next, {});
        r.Taken = 0;
        ++r.Depth;
      }
      r.Changed.notify_all();
    }
  }
}

// Every page URL that the sitemaps named by index (read at depth) list,
// directly or through the indexes among them, read by state.Workers threads.
// Failing sitemaps are passed over.
UrlSet readIndex(ReadState& state, const siteIndex& index, int depth) {
  IndexReading r;
  r.Depth = depth + 1;
  r.Found = newSet(state);
  queueEntries(state, index, depth, r.Level);
  if (r.Level.empty()) return std::move(r.Found);
  {
    std::vector<std::jthread> readers;
    const int workers = state.Workers < 1 ? 1 : state.Workers;
    readers.reserve(static_cast<std::size_t>(workers));
    for (int i = 0; i < workers; ++i) readers.emplace_back([&] { readLevels(state, r); });
  }  // the readers are joined here, before the reading leaves the call
  return std::move(r.Found);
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
    for (const std::string_view u : pageUrls(doc.Pages)) found.emplace(u);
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
