/*
 * Builds reports from small crawls and checks them through their list views, both graph walks, the
 * JSON document and the text summary. Crawls come from the fixtures or are put together by hand
 * where a test needs particular ids, repeats or a chosen intern order. The helpers copy what a
 * view or a visitor shows into owned strings in the order given, so a comparison checks order as
 * well as content. Short documents are compared whole, while other tests search the JSON for a
 * fragment or for a member's absence. The larger tests use fixed seeds and compare against ordered
 * sets of texts.
 */
#include "report/report.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "report/build.h"
#include "report/json.h"
#include "report/summary.h"
#include "testing/report_fixtures.h"

namespace sitegauge::report {
namespace {

// Copies the texts out in iteration order. The loop takes each element by value because both
// UrlList and Report::Texts yield a string_view made on the spot, not a reference to a stored one.
template <typename Range>
std::vector<std::string> texts(const Range& views) {
  std::vector<std::string> out;
  for (const std::string_view v : views) out.emplace_back(v);
  return out;
}

// A map of the report in the order its walk gives the members.
using Graph = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Collects the whole walk. Key and links are copied because the visitor gets them as views, and it
// returns true since false would end the walk after that page.
Graph pageOutlinksOf(const Report& r) {
  Graph g;
  r.ForEachPageOutlinks([&g](std::string_view page, const Report::Texts& links) {
    g.emplace_back(std::string(page), texts(links));
    return true;
  });
  return g;
}

// Joins the parts of each link back into one list. This relies on the parts of a link coming one
// after another with first set on the opening one: a repeated first would show as a second entry
// with the same key, and a missing one would add the pages to the previous link.
Graph linkSourcesOf(const Report& r, std::size_t scratchIds = JsonLimits().ScratchIds) {
  Graph g;
  r.ForEachLinkSources(
      [&g](std::string_view link, const Report::Texts& pages, bool first, bool) {
        // Only the opening part makes an entry; later parts extend the one at the back. The very
        // first call must therefore have first set, or g.back() would be read from an empty
        // vector.
        if (first) g.emplace_back(std::string(link), std::vector<std::string>());
        for (const std::string_view p : pages) g.back().second.emplace_back(p);
        return true;
      },
      scratchIds);
  return g;
}

// Returns a copy of the first entry with this key. A missing key records a failure and gives an
// empty list, so a test that expects an empty list still fails when the key is absent.
std::vector<std::string> listOf(const Graph& map, std::string_view key) {
  for (const auto& [k, list] : map) {
    if (k == key) return list;
  }
  ADD_FAILURE() << "no key " << key;
  return {};
}

// Keeps the walk's order and any repeated key, so comparing the result with a literal list checks
// sorting and uniqueness together.
std::vector<std::string> keysOf(const Graph& map) {
  std::vector<std::string> out;
  for (const auto& [k, list] : map) out.push_back(k);
  return out;
}

// Gives the text summary as PrintText writes it, collected in a string.
std::string text(const Report& r) {
  std::string out;
  PrintText(Output::ForString(&out), r);
  return out;
}

using Strings = std::vector<std::string>;

// Compares a whole document with every member except crawlErrors. Crawled {/, a} beside sitemap
// {/, b} leaves a as missing in the sitemap and b as not crawled.
TEST(ReportTest, ReproducesTheExampleReport) {
  Site site;
  // The links are given as a, then /, and must come out as /, then a, because each outlink list is
  // sorted.
  site.Visit({"https://site/", "https://site/a"})
      .Links("https://site/", {"https://site/a", "https://site/"});
  const UrlSet sitemap = {"https://site/", "https://site/b"};
  // The statuses stand in the opposite of URL order, a before /, and the document must keep them
  // that way: unlike the lists, they are not sorted.
  const Results check = {{.URL = "https://site/a", .StatusCode = 404, .OK = false, .Err = ""},
                         {.URL = "https://site/", .StatusCode = 200, .OK = true, .Err = ""}};
  const Report r = Build("https://site/", site.Crawl(), sitemap, check);
  expectSameText(
      "{\n"
      "  \"target\": \"https://site/\",\n"
      "  \"crawledUrls\": [\n"
      "    \"https://site/\",\n"
      "    \"https://site/a\"\n"
      "  ],\n"
      "  \"sitemapUrls\": [\n"
      "    \"https://site/\",\n"
      "    \"https://site/b\"\n"
      "  ],\n"
      "  \"linkStatuses\": [\n"
      "    {\n"
      "      \"url\": \"https://site/a\",\n"
      "      \"statusCode\": 404,\n"
      "      \"ok\": false\n"
      "    },\n"
      "    {\n"
      "      \"url\": \"https://site/\",\n"
      "      \"statusCode\": 200,\n"
      "      \"ok\": true\n"
      "    }\n"
      "  ],\n"
      "  \"pageOutlinks\": {\n"
      "    \"https://site/\": [\n"
      "      \"https://site/\",\n"
      "      \"https://site/a\"\n"
      "    ]\n"
      "  },\n"
      "  \"linkSources\": {\n"
      "    \"https://site/\": [\n"
      "      \"https://site/\"\n"
      "    ],\n"
      "    \"https://site/a\": [\n"
      "      \"https://site/\"\n"
      "    ]\n"
      "  },\n"
      "  \"missingInSitemap\": [\n"
      "    \"https://site/a\"\n"
      "  ],\n"
      "  \"inSitemapNotCrawled\": [\n"
      "    \"https://site/b\"\n"
      "  ]\n"
      "}\n",
      ToJson(r));
  expectSameText(
      "Target: https://site/\n"
      "\n"
      "Crawled URLs: 2\n"
      "Sitemap URLs: 2\n"
      "Links checked: 2\n"
      "Missing in sitemap: 1\n"
      "In sitemap not crawled: 1\n"
      "\n",
      text(r));
}

// The crawl error "boom" must not reach the summary, which has only the target and five counts.
TEST(ReportTest, PrintTextWritesSixMessagesAndNothingElse) {
  // A sequenced-packet socket keeps the boundary of every write, so each
  // message read back is one Write.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
  Site site;
  site.Visit({"https://site/"}).Fail("https://site/", "boom");
  // The target has a blank at each end. The summary must keep both, so the expected line has two
  // blanks after the colon: one of the label and one of the target.
  const Report r = Build(" https://site/ ", site.Crawl(), {},
                         {{.URL = "https://site/", .StatusCode = 500, .OK = false, .Err = ""}});
  // All the messages are written before the first is read, on the same thread, so together they
  // must fit in the socket's buffer or the write would block for good.
  PrintText(Output::ForFd(fds[0]), r);
  ::close(fds[0]);
  std::vector<std::string> messages;
  char buf[4096];
  // Each recv takes one message, up to the size of buf. It returns 0 once the closed writing end
  // has nothing left queued, which ends the loop; with that end still open, the last recv would
  // wait forever.
  for (ssize_t n; (n = ::recv(fds[1], buf, sizeof buf, 0)) > 0;) messages.emplace_back(buf, n);
  ::close(fds[1]);
  EXPECT_EQ(messages, (Strings{"Target:  https://site/ \n\n", "Crawled URLs: 1\n",
                               "Sitemap URLs: 0\n", "Links checked: 1\n", "Missing in sitemap: 1\n",
                               "In sitemap not crawled: 0\n\n"}));
}

// Summarize must agree with the full Build. By hand: /, a and c are crawled and four URLs are in
// the sitemap, so only a is missing there, and b and d are not crawled. The link z is in neither
// list and adds to neither count.
TEST(ReportTest, TheSummaryAloneCountsAsTheWholeReportDoes) {
  Site site;
  site.Visit({"https://site/", "https://site/a", "https://site/c"})
      .Links("https://site/", {"https://site/a", "https://site/z"})
      .Fail("https://site/c", "boom");
  const Results check = {{.URL = "https://site/z", .StatusCode = 404, .OK = false, .Err = ""}};
  const UrlSet sitemap = {"https://site/", "https://site/b", "https://site/c", "https://site/d"};
  std::string summary;
  // Summarize gets a copy, which leaves the site's crawl whole for the Build that follows.
  PrintText(Output::ForString(&summary),
            Summarize(" https://site/", site.Crawl().Copy(), sitemap, check));
  EXPECT_EQ(summary, text(Build(" https://site/", site.Crawl(), sitemap, check)));
  EXPECT_EQ(summary,
            "Target:  https://site/\n\nCrawled URLs: 3\nSitemap URLs: 4\nLinks checked: 1\n"
            "Missing in sitemap: 1\nIn sitemap not crawled: 2\n\n");

  // The sitemap as ids of the crawl's table, some named twice.
  CrawlResult crawl = site.Crawl().Copy();
  // The ids refer to crawl.Urls, so the sitemap has to be interned before the crawl is moved into
  // Summarize.
  std::vector<UrlId> ids = InternAll(crawl.Urls, sitemap);
  ids.insert(ids.end(), ids.begin(), ids.end());
  const Summary s = Summarize("t", std::move(crawl), Sitemap(std::move(ids)), check);
  // Naming a URL twice must not count it twice: the four sitemap URLs stay four, and b and d stay
  // the two that were not crawled.
  EXPECT_EQ(s.Sitemap, 4u);
  EXPECT_EQ(s.NotCrawled, 2u);
}

// Fixes which members stay when there is nothing to list: crawledUrls as [], linkStatuses as null
// and both graph maps as {}. The sitemap list, the errors and the two differences are left out.
TEST(ReportTest, EmptyInputsGiveTheMinimalDocument) {
  const CrawlResult crawl;
  const Report r = Build("https://site/", crawl, {}, {});
  expectSameText(
      "{\n"
      "  \"target\": \"https://site/\",\n"
      "  \"crawledUrls\": [],\n"
      "  \"linkStatuses\": null,\n"
      "  \"pageOutlinks\": {},\n"
      "  \"linkSources\": {}\n"
      "}\n",
      ToJson(r));
  expectSameText(
      "Target: https://site/\n\nCrawled URLs: 0\nSitemap URLs: 0\nLinks checked: 0\n"
      "Missing in sitemap: 0\nIn sitemap not crawled: 0\n\n",
      text(r));
}

// A report that never went through Build has empty tables and zero counts, and the writer must
// cope with that. The target is written even when it is empty.
TEST(ReportTest, DefaultReportWritesAsEmpty) {
  const Report r;
  expectSameText(
      "{\n"
      "  \"target\": \"\",\n"
      "  \"crawledUrls\": [],\n"
      "  \"linkStatuses\": null,\n"
      "  \"pageOutlinks\": {},\n"
      "  \"linkSources\": {}\n"
      "}\n",
      ToJson(r));
}

// With no sitemap, the missing list equals the crawled list, while the two members that depend on
// a sitemap vanish from the JSON; the text summary still prints their counts as 0.
TEST(ReportTest, NoSitemapListsEveryVisitedUrlAsMissing) {
  Site site;
  site.Visit({"https://site/b", "https://site/a"});
  const Report r = Build("https://site/", site.Crawl(), {}, {});
  EXPECT_TRUE(r.SitemapURLs().empty());
  EXPECT_TRUE(r.InSitemapNotCrawled().empty());
  EXPECT_EQ(texts(r.MissingInSitemap()), (Strings{"https://site/a", "https://site/b"}));
  const std::string json = ToJson(r);
  EXPECT_EQ(json.find("sitemapUrls"), std::string::npos) << json;
  EXPECT_EQ(json.find("inSitemapNotCrawled"), std::string::npos) << json;
  // The fragment ends in a bracket and a newline with no comma, so it matches only if
  // missingInSitemap is the last member, as it must be once inSitemapNotCrawled is left out.
  EXPECT_NE(
      json.find(
          "  \"missingInSitemap\": [\n    \"https://site/a\",\n    \"https://site/b\"\n  ]\n"),
      std::string::npos)
      << json;
  expectSameText(
      "Target: https://site/\n\nCrawled URLs: 2\nSitemap URLs: 0\nLinks checked: 0\n"
      "Missing in sitemap: 2\nIn sitemap not crawled: 0\n\n",
      text(r));
}

// The mirror case: nothing crawled. crawledUrls stays as an empty list while missingInSitemap is
// dropped, and the fragment runs to the closing brace to show that inSitemapNotCrawled ends the
// document.
TEST(ReportTest, EmptyVisitedSetLeavesOutMissingInSitemap) {
  const CrawlResult crawl;
  const UrlSet sitemap = {"https://site/x"};
  const Report r = Build("https://site/", crawl, sitemap, {});
  const std::string json = ToJson(r);
  EXPECT_NE(json.find("  \"crawledUrls\": [],\n"), std::string::npos) << json;
  EXPECT_EQ(json.find("missingInSitemap"), std::string::npos) << json;
  EXPECT_NE(json.find("  \"inSitemapNotCrawled\": [\n    \"https://site/x\"\n  ]\n}\n"),
            std::string::npos)
      << json;
}

// The errors are given as z, then b, and must come out as b, then z. An empty message still counts
// as an error: b keeps its key with "" as the value.
TEST(ReportTest, CrawlErrorsSortedWithEmptyMessageAsEmptyString) {
  Site site;
  site.Visit({"https://site/", "https://site/z", "https://site/b"})
      .Fail("https://site/z", "Get \"https://site/z\": timeout")
      .Fail("https://site/b", "");
  const Report r = Build("https://site/", site.Crawl(), {}, {});
  const std::string json = ToJson(r);
  EXPECT_NE(json.find("  \"crawlErrors\": {\n"
                      "    \"https://site/b\": \"\",\n"
                      "    \"https://site/z\": \"Get \\\"https://site/z\\\": timeout\"\n"
                      "  },\n"
                      "  \"linkStatuses\": null,\n"),
            std::string::npos)
      << json;

  // Without errors the member is left out altogether rather than written as {}.
  Site clean;
  clean.Visit({"https://site/"});
  const std::string noErrors = ToJson(Build("https://site/", clean.Crawl(), {}, {}));
  EXPECT_EQ(noErrors.find("crawlErrors"), std::string::npos) << noErrors;
}

// The error member appears only beside a non-empty Err, while a status code of 0 is still written.
TEST(ReportTest, LinkStatusWritesErrorOnlyWhenPresent) {
  const CrawlResult crawl;
  Results check = {
      {.URL = "https://down/", .StatusCode = 0, .OK = false, .Err = "dial tcp: refused"},
      {.URL = "https://site/", .StatusCode = 301, .OK = true, .Err = ""},
  };
  // Must be read before check is moved from, as afterwards check can no longer tell where the
  // results lay.
  const void* first = check.data();
  const Report r = Build("t", crawl, {}, std::move(check));
  // Taken over, not copied, and in the given order.
  EXPECT_EQ(r.LinkStatuses().data(), first);
  const std::string json = ToJson(r);
  EXPECT_NE(json.find("  \"linkStatuses\": [\n"
                      "    {\n"
                      "      \"url\": \"https://down/\",\n"
                      "      \"statusCode\": 0,\n"
                      "      \"ok\": false,\n"
                      "      \"error\": \"dial tcp: refused\"\n"
                      "    },\n"
                      "    {\n"
                      "      \"url\": \"https://site/\",\n"
                      "      \"statusCode\": 301,\n"
                      "      \"ok\": true\n"
                      "    }\n"
                      "  ],\n"),
            std::string::npos)
      << json;
  EXPECT_NE(text(r).find("Links checked: 2\n"), std::string::npos);
}

// Five links in all: q to shared and itself, / to shared and p, p to shared. Read backwards they
// give p from /, q from q, and shared from /, p and q.
TEST(ReportTest, LinkGraphInBothDirections) {
  Site site;
  site.Visit({"https://site/", "https://site/p", "https://site/q", "https://site/empty"})
      .Links("https://site/q", {"https://site/shared", "https://site/q"})
      .Links("https://site/", {"https://site/shared", "https://site/p"})
      .Links("https://site/p", {"https://site/shared"})
      .Links("https://site/empty", {});
  const Report r = Build("https://site/", site.Crawl(), {}, {});

  EXPECT_EQ(keysOf(pageOutlinksOf(r)),
            (Strings{"https://site/", "https://site/empty", "https://site/p", "https://site/q"}));
  EXPECT_EQ(listOf(pageOutlinksOf(r), "https://site/empty"), Strings{});
  EXPECT_EQ(listOf(pageOutlinksOf(r), "https://site/q"),
            (Strings{"https://site/q", "https://site/shared"}));
  // A link on three pages: one entry, each page once; a page with no links
  // adds nothing; a self link appears under its own URL.
  EXPECT_EQ(keysOf(linkSourcesOf(r)),
            (Strings{"https://site/p", "https://site/q", "https://site/shared"}));
  EXPECT_EQ(listOf(linkSourcesOf(r), "https://site/shared"),
            (Strings{"https://site/", "https://site/p", "https://site/q"}));
  EXPECT_EQ(listOf(linkSourcesOf(r), "https://site/q"), Strings{"https://site/q"});

  // Page P is in the list of link L exactly when L is in the list of P.
  const Graph outlinks = pageOutlinksOf(r);
  // The loop below shows that each outlink has its page exactly once among the sources. That alone
  // would not notice extra source pages, so the totals are compared too.
  const Graph sources = linkSourcesOf(r);
  std::size_t linkEntries = 0;
  for (const auto& [page, links] : outlinks) {
    for (const std::string& link : links) {
      const Strings pages = listOf(sources, link);
      EXPECT_EQ(std::count(pages.begin(), pages.end(), page), 1);
    }
    linkEntries += links.size();
  }
  std::size_t sourceEntries = 0;
  for (const auto& [link, pages] : sources) sourceEntries += pages.size();
  // Both sums are 5 here: 2 + 0 + 1 + 2 over the pages and 1 + 1 + 3 over the links. Equal totals
  // rule out a source page that no outlink accounts for.
  EXPECT_EQ(sourceEntries, linkEntries);

  expectSameText(
      "  \"pageOutlinks\": {\n"
      "    \"https://site/\": [\n"
      "      \"https://site/p\",\n"
      "      \"https://site/shared\"\n"
      "    ],\n"
      "    \"https://site/empty\": [],\n"
      "    \"https://site/p\": [\n"
      "      \"https://site/shared\"\n"
      "    ],\n"
      "    \"https://site/q\": [\n"
      "      \"https://site/q\",\n"
      "      \"https://site/shared\"\n"
      "    ]\n"
      "  },\n"
      "  \"linkSources\": {\n"
      "    \"https://site/p\": [\n"
      "      \"https://site/\"\n"
      "    ],\n"
      "    \"https://site/q\": [\n"
      "      \"https://site/q\"\n"
      "    ],\n"
      "    \"https://site/shared\": [\n"
      "      \"https://site/\",\n"
      "      \"https://site/p\",\n"
      "      \"https://site/q\"\n"
      "    ]\n"
      "  },\n",
      [&] {
        // Cuts out the two graph members. The cut ends at missingInSitemap, which is present
        // because pages were visited and no sitemap was given.
        const std::string json = ToJson(r);
        const std::size_t from = json.find("  \"pageOutlinks\"");
        const std::size_t to = json.find("  \"missingInSitemap\"");
        return json.substr(from, to - from);
      }());
}

// Texts are compared byte for byte with no URL normalization, so the two sides share nothing and
// each difference is a full list of three.
TEST(ReportTest, UrlsDifferingInSlashCaseOrPortAreDifferent) {
  Site site;
  site.Visit({"https://site/a", "https://site/B", "https://site:443/c"});
  const UrlSet sitemap = {"https://site/a/", "https://site/b", "https://site/c"};
  const Report r = Build("https://site/", site.Crawl(), sitemap, {});
  // B (0x42) sorts before a (0x61), and the URL with a port comes last because '/' (0x2f) is less
  // than ':' (0x3a).
  EXPECT_EQ(texts(r.MissingInSitemap()),
            (Strings{"https://site/B", "https://site/a", "https://site:443/c"}));
  EXPECT_EQ(texts(r.InSitemapNotCrawled()),
            (Strings{"https://site/a/", "https://site/b", "https://site/c"}));
  // Both differences count the same common part.
  EXPECT_EQ(r.CrawledURLs().size() - r.MissingInSitemap().size(),
            r.SitemapURLs().size() - r.InSitemapNotCrawled().size());
}

// Visited {1, 2, 3} and sitemap {2, 3, 9, 0} share 2 and 3. That leaves 1 on one side and 0 and 9
// on the other; being linked to does not make 9 crawled.
TEST(ReportTest, DifferencesKeepTheCommonPartOut) {
  Site site;
  site.Visit({"https://site/1", "https://site/2", "https://site/3"})
      .Links("https://site/1", {"https://site/9"});
  // https://site/9 is in the URL table (a link) but was never visited.
  const UrlSet sitemap = {"https://site/2", "https://site/3", "https://site/9", "https://site/0"};
  const Report r = Build("https://site/", site.Crawl(), sitemap, {});
  EXPECT_EQ(texts(r.MissingInSitemap()), Strings{"https://site/1"});
  EXPECT_EQ(texts(r.InSitemapNotCrawled()), (Strings{"https://site/0", "https://site/9"}));
  EXPECT_EQ(texts(r.SitemapURLs()),
            (Strings{"https://site/0", "https://site/2", "https://site/3", "https://site/9"}));
}

TEST(ReportTest, SortsByUnsignedBytes) {
  Site site;
  // The text ending in bytes c3 a9 tells the comparisons apart: with signed chars those bytes
  // would be negative and it would sort ahead of Z, not last.
  site.Visit({"https://site/a/", "https://site/\xc3\xa9", "https://site/a", "https://site/Z",
              "https://site/", "https://site/~"});
  const Report r = Build("https://site/", site.Crawl(), {}, {});
  // Upper case before lower case, a prefix first, bytes >= 0x80 last.
  EXPECT_EQ(texts(r.CrawledURLs()),
            (Strings{"https://site/", "https://site/Z", "https://site/a", "https://site/a/",
                     "https://site/~", "https://site/\xc3\xa9"}));
  // The same order must hold for texts that reach the table only through the sitemap, including
  // "b" before "ba" and the lone byte 0xff last.
  const UrlSet sitemap = {"b", "\xff", "B", "ba", "a"};
  const CrawlResult none;
  const Report s = Build("t", none, sitemap, {});
  EXPECT_EQ(texts(s.SitemapURLs()), (Strings{"B", "a", "b", "ba", "\xff"}));
}

// Enough texts that they are sorted in buckets on several threads: shared
// prefixes longer than the eight bytes compared first, texts that are
// prefixes of others, NUL and bytes >= 0x80, and the empty text.
TEST(ReportTest, ManyTextsSortAsOneSortWould) {
  std::set<std::string> unique = {"", "a", std::string(1, '\0')};
  std::uint32_t seed = 7;
  // A linear congruential generator with a fixed seed, so each run sees the same texts. The shift
  // drops the low bits, which repeat with short periods in a generator modulo a power of two.
  const auto next = [&seed](std::uint32_t bound) {
    seed = seed * 1103515245 + 12345;
    return (seed >> 8) % bound;
  };
  // The length is given because the literal starts with a NUL, which would otherwise make the
  // string empty.
  const std::string alphabet("\0ab\x7f\x80\xff", 6);
  while (unique.size() < 150000) {
    // About a third of the texts share a 43-byte prefix (13 + 30) and the rest share 13 bytes. The
    // tail of 0 to 11 bytes from a small alphabet makes texts that are prefixes of others common.
    std::string t = next(3) == 0 ? "https://site/" + std::string(30, 'x') : "https://site/";
    for (std::uint32_t k = next(12); k > 0; --k) t.push_back(alphabet[next(6)]);
    // The set drops repeats, which is why the loop runs on its size, and it also holds the
    // expected order: std::string compares its chars as unsigned bytes.
    unique.insert(t);
  }
  std::vector<std::string> shuffled(unique.begin(), unique.end());
  // A Fisher-Yates shuffle: each place from the back swaps with one at or before it, so the intern
  // order has nothing to do with the byte order.
  for (std::size_t i = shuffled.size() - 1; i > 0; --i)
    std::swap(shuffled[i], shuffled[next(i + 1)]);

  CrawlResult crawl;
  // Keeps the positions aligned: Visited[i] is the id of shuffled[i]. The graph checks below rely
  // on this to name the expected texts.
  for (const std::string& t : shuffled) crawl.Visited.push_back(crawl.Urls.Intern(t).Id);
  // One page's links, to see that the graph follows the texts to their ranks.
  const std::vector<UrlId> links = {crawl.Visited[5], crawl.Visited[77777], crawl.Visited[3]};
  crawl.Outlinks.Add(crawl.Visited[9], links);
  const Report r = Build("t", std::move(crawl), {}, {});
  // Compared inside EXPECT_TRUE, so a mismatch reports only a failure and does not print two lists
  // of 150000 texts.
  EXPECT_TRUE(texts(r.CrawledURLs()) == Strings(unique.begin(), unique.end()));
  const Graph outlinks = pageOutlinksOf(r);
  ASSERT_EQ(outlinks.size(), 1u);
  EXPECT_EQ(outlinks[0].first, shuffled[9]);
  Strings want = {shuffled[5], shuffled[77777], shuffled[3]};
  // The links were added in the order 5, 77777, 3, but the report gives them by text, so the
  // expected list is sorted as well.
  std::ranges::sort(want);
  EXPECT_EQ(outlinks[0].second, want);
}

TEST(ReportTest, EscapesKeysAndValuesButNotSlash) {
  Site site;
  site.Visit({"https://site/?a=1&b=<2>"})
      .Links("https://site/?a=1&b=<2>", {"https://site/x?q=\"&\""})
      .Fail("https://site/?a=1&b=<2>", "bad <tag> & \"quote\"");
  const Report r = Build("https://site/?a=1&b=<2>", site.Crawl(), {}, {});
  const std::string json = ToJson(r);
  const std::string page = "https://site/?a=1\\u0026b=\\u003c2\\u003e";
  const std::string link = "https://site/x?q=\\\"\\u0026\\\"";
  expectSameText(
      "{\n"
      "  \"target\": \"" +
          page +
          "\",\n"
          "  \"crawledUrls\": [\n"
          "    \"" +
          page +
          "\"\n"
          "  ],\n"
          "  \"crawlErrors\": {\n"
          "    \"" +
          page +
          "\": \"bad \\u003ctag\\u003e \\u0026 \\\"quote\\\"\"\n"
          "  },\n"
          "  \"linkStatuses\": null,\n"
          "  \"pageOutlinks\": {\n"
          "    \"" +
          page +
          "\": [\n"
          "      \"" +
          link +
          "\"\n"
          "    ]\n"
          "  },\n"
          "  \"linkSources\": {\n"
          "    \"" +
          link +
          "\": [\n"
          "      \"" +
          page +
          "\"\n"
          "    ]\n"
          "  },\n"
          "  \"missingInSitemap\": [\n"
          "    \"" +
          page +
          "\"\n"
          "  ]\n"
          "}\n",
      json);
}

TEST(ReportTest, MapKeysSortedBeforeEscaping) {
  // Escaped, "&" (\u0026) would sort after "%"... and '"' (\") after '!'; raw
  // bytes decide: '!' < '"' < '%' < '&'.
  Site site;
  site.Links("https://site/&", {"x"})
      .Links("https://site/%", {"x"})
      .Links("https://site/\"", {"x"});
  site.Links("https://site/!", {"x"});
  const Report r = Build("t", site.Crawl(), {}, {});
  EXPECT_EQ(keysOf(pageOutlinksOf(r)),
            (Strings{"https://site/!", "https://site/\"", "https://site/%", "https://site/&"}));
  const std::string json = ToJson(r);
  const std::size_t bang = json.find("https://site/!\"");
  const std::size_t quote = json.find("https://site/\\\"\"");
  const std::size_t percent = json.find("https://site/%\"");
  const std::size_t amp = json.find("https://site/\\u0026\"");
  // If one of the other three were not found, its npos would fail the comparison where it stands
  // on the left. A missing amp would instead let the last one pass, so it is asserted first.
  ASSERT_NE(amp, std::string::npos) << json;
  EXPECT_LT(bang, quote) << json;
  EXPECT_LT(quote, percent) << json;
  EXPECT_LT(percent, amp) << json;
}

TEST(ReportTest, InvalidUtf8BecomesReplacementInJsonOnly) {
  const std::string target = " https://site/\xff\xe9 ";
  Site site;
  site.Visit({"https://site/\xff"});
  const Report r = Build(target, site.Crawl(), {}, {});
  EXPECT_EQ(r.Target, target);
  const std::string json = ToJson(r);
  EXPECT_NE(json.find("  \"target\": \" https://site/\\ufffd\\ufffd \",\n"), std::string::npos)
      << json;
  EXPECT_NE(json.find("    \"https://site/\\ufffd\"\n"), std::string::npos) << json;
  // The 10 extra bytes are the eight of "Target: " and the two newlines after the target.
  EXPECT_EQ(text(r).substr(0, target.size() + 10), "Target: " + target + "\n\n");
}

TEST(ReportTest, TargetKeepsSurroundingBlanksAndEveryByte) {
  // The explicit length of 19 carries the NUL in the middle: 15 bytes up to the slash, then NUL,
  // x, a blank and a tab.
  const std::string target("  https://site/\0x \t", 19);
  const CrawlResult crawl;
  const Report r = Build(target, crawl, {}, {});
  EXPECT_EQ(r.Target, target);
  EXPECT_EQ(text(r).substr(0, target.size() + 10), "Target: " + target + "\n\n");
  EXPECT_NE(ToJson(r).find("\"target\": \"  https://site/\\u0000x \\t\",\n"), std::string::npos);
}

// A graph whose ids are interned in an order unrelated to the texts' order,
// checked against a construction with ordered sets of texts.
TEST(ReportTest, RandomGraphMatchesOrderedSetConstruction) {
  CrawlResult crawl;
  std::vector<UrlId> ids;
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245 + 12345;
    return (seed >> 8) % 1000;
  };
  // Numbers below 1000 drawn 300 times can repeat, so ids may hold the same URL more than once.
  // Every third text ends in a slash, which can give pairs where one text is a prefix of the
  // other.
  for (int i = 0; i < 300; ++i) {
    ids.push_back(
        crawl.Urls.Intern("https://site/" + std::to_string(next()) + (i % 3 ? "" : "/")).Id);
  }
  std::map<std::string, std::set<std::string>> wantOut;
  std::map<std::string, std::set<std::string>> wantSources;
  std::set<std::string> wantCrawled;
  for (int page = 0; page < 120; ++page) {
    const UrlId pageId = ids[next() % ids.size()];
    const std::string pageText(crawl.Urls.Text(pageId));
    crawl.Visited.push_back(pageId);
    wantCrawled.insert(pageText);
    // A page drawn again has its links already, so it gets no second Outlinks entry, though its id
    // has been added to Visited once more.
    if (wantOut.contains(pageText)) continue;
    std::vector<UrlId> links;
    // operator[] makes the entry even if no link follows: a page with no links must still appear
    // in the report with an empty list.
    std::set<std::string>& want = wantOut[pageText];
    for (int k = static_cast<int>(next() % 12); k > 0; --k) {
      const UrlId link = ids[next() % ids.size()];
      const std::string linkText(crawl.Urls.Text(link));
      // The set also filters repeats, so links holds each target once and in draw order, not
      // sorted.
      if (!want.insert(linkText).second) continue;
      links.push_back(link);
      wantSources[linkText].insert(pageText);
    }
    crawl.Outlinks.Add(pageId, links);
  }
  // Leaves each visited id once. The sort goes by intern id, not by text, so the report still has
  // to put the URLs in order itself.
  std::vector<UrlId> unique = crawl.Visited;
  std::ranges::sort(unique);
  unique.erase(std::ranges::unique(unique).begin(), unique.end());
  crawl.Visited = unique;

  const Report r = Build("t", crawl, {}, {});
  EXPECT_EQ(texts(r.CrawledURLs()), Strings(wantCrawled.begin(), wantCrawled.end()));
  // Turning the walk into a map loses its order, so the order of the keys is checked separately at
  // the end. The lists stay vectors and are compared in order.
  const auto asMap = [](const Graph& map) {
    return std::map<std::string, Strings>(map.begin(), map.end());
  };
  const auto sorted = [](const std::map<std::string, std::set<std::string>>& m) {
    std::map<std::string, Strings> out;
    for (const auto& [k, v] : m) out[k] = Strings(v.begin(), v.end());
    return out;
  };
  EXPECT_EQ(asMap(pageOutlinksOf(r)), sorted(wantOut));
  EXPECT_EQ(asMap(linkSourcesOf(r)), sorted(wantSources));
  EXPECT_TRUE(std::ranges::is_sorted(keysOf(pageOutlinksOf(r))));
  EXPECT_TRUE(std::ranges::is_sorted(keysOf(linkSourcesOf(r))));
}

// Here the input itself holds repeats: the page is visited twice and links to l twice. The crawled
// list, the outlinks and the sources must each name a URL once.
TEST(ReportTest, RepeatedIdsInInputsAreListedOnce) {
  CrawlResult crawl;
  const UrlId page = crawl.Urls.Intern("https://site/").Id;
  const UrlId link = crawl.Urls.Intern("https://site/l").Id;
  crawl.Visited = {page, page};
  crawl.Outlinks.Add(page, {link, link, page});
  const Report r = Build("t", crawl, {}, {});
  EXPECT_EQ(texts(r.CrawledURLs()), Strings{"https://site/"});
  EXPECT_EQ(listOf(pageOutlinksOf(r), "https://site/"),
            (Strings{"https://site/", "https://site/l"}));
  EXPECT_EQ(listOf(linkSourcesOf(r), "https://site/l"), Strings{"https://site/"});
}

// However little scratch a pass may hold, the link sources come out the same:
// small bounds split the links into many passes and "/" into page windows.
TEST(ReportTest, LinkSourcesAreTheSameWhateverTheScratchBound) {
  // The checks that follow make sure the site is big enough for the small bounds to matter: more
  // than 20 links, and over 100 pages linking to "/".
  const Report r = Build("https://site/", hubSite(150), {}, {});
  const Graph whole = linkSourcesOf(r);
  ASSERT_GT(whole.size(), 20u);
  ASSERT_EQ(whole.front().first, "https://site/");
  EXPECT_GT(whole.front().second.size(), 100u);
  // With more than 100 source pages, "/" cannot fit within the smaller bounds, so its list has to
  // come in several parts that linkSourcesOf joins. A bound of 0 must still give the complete
  // walk.
  for (const std::size_t bound : {0, 3, 4, 5, 7, 16, 101, 1000}) {
    EXPECT_EQ(linkSourcesOf(r, bound), whole) << "scratch bound " << bound;
  }
  for (const auto& [link, pages] : whole) {
    EXPECT_TRUE(std::ranges::is_sorted(pages)) << link;
    // Sorted with no equal neighbours means strictly ascending, so no page is listed twice for a
    // link.
    EXPECT_EQ(std::ranges::adjacent_find(pages), pages.end()) << link;
  }
}

// Taking the crawl over and working on a copy give the same report.
TEST(ReportTest, BuildingFromACopyOrByTakingOverAgrees) {
  CrawlResult crawl = hubSite(60);
  crawl.Errors[crawl.Visited[0]] = Error{"boom"};
  const UrlSet sitemap = {"https://site/p1", "https://site/", "https://site/nowhere"};
  // Passing crawl as an lvalue leaves it usable, so this build has to come before the one below
  // that moves it away.
  const std::string fromCopy = ToJson(Build("t", crawl, sitemap, {}));
  // Interned into the crawl's own table, so the sitemap is given as ids here and as texts above;
  // both forms must lead to the same JSON.
  std::vector<UrlId> ids = InternAll(crawl.Urls, sitemap);
  EXPECT_EQ(ToJson(Build("t", std::move(crawl), Sitemap(std::move(ids)), {})), fromCopy);
}

}  // namespace
}  // namespace sitegauge::report
