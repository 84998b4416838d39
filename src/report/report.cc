#include "report/report.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "common/json_writer.h"

namespace sitegauge::report {
namespace {

// Per-id facts gathered in one pass over the inputs.
enum : std::uint8_t { kVisited = 1, kInSitemap = 2, kLink = 4 };

// The ids of table in ascending byte-wise order of their texts, and for each
// id its position in that order. Every later list is sorted by these ranks
// with integer comparisons, so the texts themselves are compared only here.
struct Ranking {
  std::vector<UrlId> Order;
  std::vector<UrlId> Rank;
};

Ranking rankTexts(const UrlTable& table) {
  struct Entry {
    std::string_view Text;
    UrlId Id;
  };
  const std::size_t n = table.Size();
  std::vector<Entry> entries;
  entries.reserve(n);
  for (std::size_t id = 0; id < n; ++id) {
    entries.push_back({table.Text(static_cast<UrlId>(id)), static_cast<UrlId>(id)});
  }
  std::ranges::sort(entries, {}, &Entry::Text);
  Ranking ranking;
  ranking.Order.resize(n);
  ranking.Rank.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    ranking.Order[i] = entries[i].Id;
    ranking.Rank[entries[i].Id] = static_cast<UrlId>(i);
  }
  return ranking;
}

void buildPageOutlinks(const CrawlResult& crawl, const Ranking& ranking,
                       std::vector<std::uint8_t>& marks, UrlListMap& out) {
  out.Urls = &crawl.Urls;
  using Page = std::pair<UrlId, const std::vector<UrlId>*>;  // rank, links
  std::vector<Page> pages;
  pages.reserve(crawl.Outlinks.size());
  std::size_t occurrences = 0;
  for (const auto& [page, links] : crawl.Outlinks) {
    pages.emplace_back(ranking.Rank[page], &links);
    occurrences += links.size();
  }
  std::ranges::sort(pages, {}, &Page::first);
  out.Keys.reserve(pages.size());
  out.Offsets.reserve(pages.size() + 1);
  out.Values.reserve(occurrences);
  out.Offsets.push_back(0);
  std::vector<UrlId> scratch;
  for (const auto& [pageRank, links] : pages) {
    scratch.clear();
    for (const UrlId link : *links) scratch.push_back(ranking.Rank[link]);
    std::ranges::sort(scratch);
    // The crawler hands over distinct links; repeats would break the
    // one-entry-per-text rule, so they are dropped rather than trusted.
    const auto tail = std::ranges::unique(scratch);
    scratch.erase(tail.begin(), tail.end());
    out.Keys.push_back(ranking.Order[pageRank]);
    for (const UrlId linkRank : scratch) {
      const UrlId link = ranking.Order[linkRank];
      marks[link] |= kLink;
      out.Values.push_back(link);
    }
    out.Offsets.push_back(out.Values.size());
  }
}

// Inverts pageOutlinks. Pages are walked in key order, so every list comes out
// sorted as well.
void buildLinkSources(const UrlListMap& pageOutlinks, const Ranking& ranking,
                      const std::vector<std::uint8_t>& marks, UrlListMap& out) {
  out.Urls = pageOutlinks.Urls;
  const std::size_t n = ranking.Order.size();
  std::vector<std::size_t> cursor(n, 0);
  for (const UrlId link : pageOutlinks.Values) ++cursor[link];
  out.Offsets.push_back(0);
  std::size_t total = 0;
  for (const UrlId id : ranking.Order) {
    if (!(marks[id] & kLink)) continue;
    out.Keys.push_back(id);
    const std::size_t count = cursor[id];
    cursor[id] = total;
    total += count;
    out.Offsets.push_back(total);
  }
  out.Values.resize(total);
  for (std::size_t i = 0; i < pageOutlinks.Size(); ++i) {
    const UrlId page = pageOutlinks.Keys[i];
    for (const UrlId link : pageOutlinks.List(i)) out.Values[cursor[link]++] = page;
  }
}

// Every text of a URL table in JSON form, quotes included, escaped once: the
// link graph names the same URLs millions of times. The texts lie in one
// contiguous block so that an occurrence costs one lookup and one copy.
class QuotedTexts {
 public:
  explicit QuotedTexts(const UrlTable* urls) {
    if (urls == nullptr) return;
    const std::size_t n = urls->Size();
    std::size_t bytes = 0;
    for (std::size_t id = 0; id < n; ++id) bytes += urls->Text(static_cast<UrlId>(id)).size() + 2;
    block_.reserve(bytes + bytes / 16);
    offsets_.reserve(n + 1);
    for (std::size_t id = 0; id < n; ++id) {
      offsets_.push_back(block_.size());
      AppendJsonString(&block_, urls->Text(static_cast<UrlId>(id)));
    }
    offsets_.push_back(block_.size());
  }

  [[nodiscard]] std::string_view Get(UrlId id) const {
    return {block_.data() + offsets_[id], offsets_[id + 1] - offsets_[id]};
  }
  void Prefetch(UrlId id) const { __builtin_prefetch(block_.data() + offsets_[id]); }

 private:
  std::string block_;
  std::vector<std::size_t> offsets_;
};

void writeList(JsonWriter& w, const std::vector<std::string_view>& list) {
  w.BeginArray();
  for (const std::string_view s : list) w.String(s);
  w.End();
}

void writeMap(JsonWriter& w, const UrlListMap& map, const QuotedTexts& quoted) {
  // The values are visited in storage order; fetching a few texts ahead hides
  // the latency of their scattered places in memory.
  constexpr std::size_t kAhead = 8;
  const std::vector<UrlId>& values = map.Values;
  w.BeginObject();
  for (std::size_t i = 0; i < map.Size(); ++i) {
    w.QuotedKey(quoted.Get(map.Keys[i]));
    w.BeginArray();
    for (std::size_t k = map.Offsets[i]; k < map.Offsets[i + 1]; ++k) {
      if (k + kAhead < values.size()) quoted.Prefetch(values[k + kAhead]);
      w.QuotedString(quoted.Get(values[k]));
    }
    w.End();
  }
  w.End();
}

// Bytes of a string entry at the given depth beyond the string itself: comma,
// newline and indentation.
constexpr std::size_t entryOverhead(std::size_t depth) { return 2 + 2 * depth; }

std::size_t listSize(const std::vector<std::string_view>& list, std::size_t depth) {
  std::size_t size = 32 + list.size() * entryOverhead(depth);
  for (const std::string_view s : list) size += JsonStringSize(s);
  return size;
}

std::size_t mapSize(const UrlListMap& map, const QuotedTexts& quoted) {
  // Per key: its line up to "[" and the line of the closing "]".
  std::size_t size =
      32 + map.Size() * (entryOverhead(2) + 12) + map.Values.size() * entryOverhead(3);
  for (const UrlId id : map.Keys) size += quoted.Get(id).size();
  for (const UrlId id : map.Values) size += quoted.Get(id).size();
  return size;
}

// The document's size but for a few bytes, so that it is allocated once: a
// string that outgrows its room doubles, which for a large crawl would briefly
// hold three times the document.
std::size_t estimateJsonSize(const Report& r, const QuotedTexts& pageTexts,
                             const QuotedTexts& linkTexts) {
  std::size_t size = 512 + JsonStringSize(r.Target);
  size += listSize(r.CrawledURLs, 2) + listSize(r.SitemapURLs, 2);
  size += listSize(r.MissingInSitemap, 2) + listSize(r.InSitemapNotCrawled, 2);
  for (const CrawlError& e : r.CrawlErrors) {
    size += JsonStringSize(e.Url) + JsonStringSize(e.Message) + entryOverhead(2) + 2;
  }
  for (const LinkStatus& s : r.LinkStatuses) {
    size += JsonStringSize(s.URL) + JsonStringSize(s.Err) + 96;
  }
  size += mapSize(r.PageOutlinks, pageTexts) + mapSize(r.LinkSources, linkTexts);
  return size;
}

}  // namespace

Report Build(std::string_view target, const CrawlResult& crawl, const UrlSet& sitemap,
             Results check) {
  Report r;
  r.Target = std::string(target);

  const std::size_t n = crawl.Urls.Size();
  const Ranking ranking = rankTexts(crawl.Urls);
  std::vector<std::uint8_t> marks(n, 0);
  for (const UrlId id : crawl.Visited) marks[id] |= kVisited;

  r.SitemapURLs.reserve(sitemap.size());
  for (const std::string& url : sitemap) r.SitemapURLs.push_back(url);
  std::ranges::sort(r.SitemapURLs);
  // One hash lookup per sitemap URL serves both differences: it marks the
  // crawled URLs the sitemap lists, and a miss or an unvisited id means the
  // crawl did not reach it.
  for (const std::string_view url : r.SitemapURLs) {
    const std::optional<UrlId> id = crawl.Urls.Find(url);
    if (id && (marks[*id] & kVisited)) {
      marks[*id] |= kInSitemap;
    } else {
      r.InSitemapNotCrawled.push_back(url);
    }
  }

  // The visited set in text order, read off the one ranking.
  std::size_t visited = 0;
  for (const std::uint8_t m : marks) visited += (m & kVisited) != 0;
  r.CrawledURLs.reserve(visited);
  for (const UrlId id : ranking.Order) {
    if (!(marks[id] & kVisited)) continue;
    r.CrawledURLs.push_back(crawl.Urls.Text(id));
    if (!(marks[id] & kInSitemap)) r.MissingInSitemap.push_back(crawl.Urls.Text(id));
  }

  std::vector<std::pair<UrlId, const Error*>> errors;
  errors.reserve(crawl.Errors.size());
  for (const auto& [id, err] : crawl.Errors) errors.emplace_back(ranking.Rank[id], &err);
  std::ranges::sort(errors, {}, &std::pair<UrlId, const Error*>::first);
  r.CrawlErrors.reserve(errors.size());
  for (const auto& [rank, err] : errors) {
    r.CrawlErrors.push_back({crawl.Urls.Text(ranking.Order[rank]), err->Message});
  }

  buildPageOutlinks(crawl, ranking, marks, r.PageOutlinks);
  buildLinkSources(r.PageOutlinks, ranking, marks, r.LinkSources);

  r.LinkStatuses = std::move(check);
  return r;
}

void PrintText(const Output& w, const Report& r) {
  // Concatenated rather than printf'd so that the target's bytes, a NUL
  // included, come out unchanged.
  std::string target = "Target: ";
  target.append(r.Target).append("\n\n");
  w.Write(target);
  w.Write("Crawled URLs: " + std::to_string(r.CrawledURLs.size()) + "\n");
  w.Write("Sitemap URLs: " + std::to_string(r.SitemapURLs.size()) + "\n");
  w.Write("Links checked: " + std::to_string(r.LinkStatuses.size()) + "\n");
  w.Write("Missing in sitemap: " + std::to_string(r.MissingInSitemap.size()) + "\n");
  w.Write("In sitemap not crawled: " + std::to_string(r.InSitemapNotCrawled.size()) + "\n\n");
}

std::string ToJson(const Report& r) {
  const UrlTable* pageTable = r.PageOutlinks.Empty() ? nullptr : r.PageOutlinks.Urls;
  const QuotedTexts pageTexts(pageTable);
  // Build fills both maps from one table, which is escaped once.
  const bool ownTable = !r.LinkSources.Empty() && r.LinkSources.Urls != pageTable;
  const QuotedTexts linkTexts(ownTable ? r.LinkSources.Urls : nullptr);
  const QuotedTexts& sourceTexts = ownTable ? linkTexts : pageTexts;
  std::string out;
  out.reserve(estimateJsonSize(r, pageTexts, sourceTexts));
  JsonWriter w(&out);
  w.BeginObject();
  w.Key("target");
  w.String(r.Target);
  w.Key("crawledUrls");
  writeList(w, r.CrawledURLs);
  if (!r.SitemapURLs.empty()) {
    w.Key("sitemapUrls");
    writeList(w, r.SitemapURLs);
  }
  if (!r.CrawlErrors.empty()) {
    w.Key("crawlErrors");
    w.BeginObject();
    for (const CrawlError& e : r.CrawlErrors) {
      w.Key(e.Url);
      w.String(e.Message);
    }
    w.End();
  }
  w.Key("linkStatuses");
  if (r.LinkStatuses.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const LinkStatus& s : r.LinkStatuses) {
      w.BeginObject();
      w.Key("url");
      w.String(s.URL);
      w.Key("statusCode");
      w.Int(s.StatusCode);
      w.Key("ok");
      w.Bool(s.OK);
      if (!s.Err.empty()) {
        w.Key("error");
        w.String(s.Err);
      }
      w.End();
    }
    w.End();
  }
  w.Key("pageOutlinks");
  writeMap(w, r.PageOutlinks, pageTexts);
  w.Key("linkSources");
  writeMap(w, r.LinkSources, sourceTexts);
  if (!r.MissingInSitemap.empty()) {
    w.Key("missingInSitemap");
    writeList(w, r.MissingInSitemap);
  }
  if (!r.InSitemapNotCrawled.empty()) {
    w.Key("inSitemapNotCrawled");
    writeList(w, r.InSitemapNotCrawled);
  }
  w.End();
  out.push_back('\n');
  return out;
}

}  // namespace sitegauge::report
