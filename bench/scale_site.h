// The generated site of the scale benchmark: N pages whose links, sitemap and
// answers all follow from the page numbers, so the server can make any page on
// the fly and the checker can say what a crawl of the whole site must report.
// Pure functions over an immutable Site: safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sitegauge::bench {

// One anchor as a page carries it.
enum class HrefKind : std::uint8_t {
  kPage,          // "/s/D/I.html" ("/" for page 0)
  kPageRelative,  // "I.html", from a page in the same directory
  kPageFragment,  // a page with "#section": the same URL once normalised
  kMissing,       // "/missing/K.html": answered 404
  kExternal,      // "http://127.0.0.1:EXT/ext/K.html": 200 for even K, 404 for odd
  kMailto,        // dropped by the crawl
};

struct Href {
  HrefKind Kind;
  std::uint64_t Index;
};

struct Site {
  std::uint64_t Pages = 0;
  std::uint64_t MissingPool = 1;   // distinct broken targets links pick from
  std::uint64_t ExternalPool = 2;  // distinct external targets
  std::uint64_t Orphans = 1;       // pages the sitemap lists and no page links to
  std::uint64_t PageBytes = 12000;

  static Site Make(std::uint64_t pages, std::uint64_t pageBytes);

  // Sitemap entries: every page but those with I % 97 == 5, then the orphans;
  // kPerSitemap entries per gzip page list.
  static constexpr std::uint64_t kPerSitemap = 20000;
  [[nodiscard]] std::uint64_t ListedPages() const;
  [[nodiscard]] std::uint64_t SitemapEntries() const { return ListedPages() + Orphans; }
  [[nodiscard]] std::uint64_t SitemapFiles() const;
  [[nodiscard]] static bool Listed(std::uint64_t page) { return page % 97 != 5; }
};

// The anchors of page i, in document order: between 30 and 42 of them, 36 on
// average. Always present: "/", the page's two children in a binary tree (so
// every page is reachable) and the next page; the rest are drawn from a
// generator seeded with i.
void LinksOf(const Site& site, std::uint64_t page, std::vector<Href>& out);

[[nodiscard]] std::string PagePath(std::uint64_t page);

// The text of an href as a page carries it.
void AppendHref(std::string& out, const Href& h, int externalPort);

// What a crawl of the whole site from "/" reports, with a depth limit it never
// reaches and the default same-host rule.
struct Expected {
  std::uint64_t CrawledUrls = 0;
  std::uint64_t SitemapUrls = 0;
  std::uint64_t CrawlErrors = 0;
  std::uint64_t LinkStatuses = 0;
  std::uint64_t StatusOK = 0;   // "ok": true
  std::uint64_t Status200 = 0;  // statusCode 200
  std::uint64_t Status404 = 0;
  std::uint64_t PageOutlinkKeys = 0;
  std::uint64_t PageOutlinkEntries = 0;
  std::uint64_t LinkSourceKeys = 0;
  std::uint64_t LinkSourceEntries = 0;
  std::uint64_t MissingInSitemap = 0;
  std::uint64_t InSitemapNotCrawled = 0;
  std::uint64_t Height = 0;  // the longest shortest path from "/", in links
};

[[nodiscard]] Expected Expect(const Site& site);

}  // namespace sitegauge::bench
