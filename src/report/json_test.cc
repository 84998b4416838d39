// The JSON document made in parts on many threads, against the reference.
#include "report/json.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/build.h"
#include "report/json_reference.h"
#include "report/report.h"
#include "testing/report_fixtures.h"

namespace sitegauge::report {
namespace {

// Each member long enough to come in many parts: thousands of pages, each
// linking to "/" (more sources than a small pass holds), to a few of forty
// shared links and to another page, some twice; errors, statuses and both
// differences by the thousand.
Report bigReport() {
  CrawlResult crawl;
  UrlSet sitemap;
  Results check;
  constexpr int kPages = 6000;
  const UrlId home = crawl.Urls.Intern("https://site/").Id;
  std::vector<UrlId> page(kPages);
  // Interned in an order unrelated to text order.
  for (int i = 0; i < kPages; ++i) {
    const int p = (i * 7919) % kPages;
    page[p] = crawl.Urls.Intern("https://site/p" + std::to_string(p)).Id;
  }
  for (int p = 0; p < kPages; ++p) {
    crawl.Visited.push_back(page[p]);
    const UrlId shared = crawl.Urls.Intern("https://site/l" + std::to_string(p % 40)).Id;
    crawl.Outlinks.Add(page[p], {home, shared, page[(p * 31 + 1) % kPages], shared});
    if (p % 3 == 0) crawl.Errors[page[p]] = Error{"Get \"x\": refused <" + std::to_string(p) + ">"};
    if (p % 2 == 0) sitemap.insert("https://site/p" + std::to_string(p) + (p % 4 ? "" : "/"));
    check.push_back({.URL = "https://site/p" + std::to_string(p),
                     .StatusCode = p % 5 ? 200 : 0,
                     .OK = p % 5 != 0,
                     .Err = p % 5 ? "" : "refused"});
  }
  return Build("https://site/", std::move(crawl), sitemap, std::move(check));
}

// Made in parts on any number of threads, with any bounds, the document is
// byte for byte the one a single writer makes from the report's views.
TEST(ReportTest, JsonMadeInPartsIsTheDocumentMadeWhole) {
  const Report r = bigReport();
  const std::string want = JsonReference(r);
  ASSERT_GT(want.size(), 1000000u);
  EXPECT_EQ(ToJson(r), want);
  for (const unsigned threads : {1u, 2u, 5u, 16u}) {
    for (const JsonLimits limits : {JsonLimits{.PieceBytes = 1000, .ScratchIds = 200},
                                    JsonLimits{.PieceBytes = 1 << 16, .ScratchIds = 5000},
                                    JsonLimits{.PieceBytes = 4 << 20, .ScratchIds = 1 << 20}}) {
      std::string got;
      JsonLimits l = limits;
      l.Threads = threads;
      WriteJson(Output::ForString(&got), r, l);
      EXPECT_TRUE(got == want) << threads << " threads, scratch " << limits.ScratchIds;
    }
  }
}

// A page with more links than a pass keeps a place for in two bytes is read
// from where its next link lies, pass after pass.
TEST(ReportTest, JsonOfAPageWithTensOfThousandsOfLinks) {
  CrawlResult crawl;
  const UrlId big = crawl.Urls.Intern("https://site/").Id;
  const UrlId small = crawl.Urls.Intern("https://site/small").Id;
  std::vector<UrlId> links;
  for (int i = 0; i < 70000; ++i) {
    links.push_back(crawl.Urls.Intern("https://site/l" + std::to_string(i)).Id);
  }
  crawl.Visited = {big, small};
  crawl.Outlinks.Add(small, {links[3], links[69999], big});
  crawl.Outlinks.Add(big, links);
  const Report r = Build("https://site/", std::move(crawl), {}, {});
  const std::string want = JsonReference(r);
  for (const std::size_t scratch : {1000, 50000}) {
    std::string got;
    WriteJson(Output::ForString(&got), r, {.PieceBytes = 1 << 16, .ScratchIds = scratch});
    EXPECT_TRUE(got == want) << "scratch " << scratch;
  }
}

// The document is composed in one allocation even when escapes make it far
// longer than its texts: a string that outgrows its room doubles.
TEST(ReportTest, JsonIsAllocatedOnceEvenWhenEscapesDominate) {
  Site site;
  UrlSet sitemap;
  Results check;
  const std::string heavy = "?&<>&<>\"\\\x01\xff\xe2\x80\xa8&&&&&&&&&&";
  for (int i = 0; i < 400; ++i) {
    const std::string page = "https://site/" + std::to_string(i) + heavy;
    site.Visit({page}).Links(page, {page, "https://site/l" + heavy}).Fail(page, heavy);
    sitemap.insert("https://site/s" + std::to_string(i) + heavy);
    check.push_back({.URL = page, .StatusCode = -2147483647 - 1, .OK = false, .Err = heavy});
  }
  const Report r = Build(heavy, site.Crawl(), sitemap, std::move(check));
  const std::string json = ToJson(r);
  // A grown string would hold about twice what it needs.
  EXPECT_LE(json.capacity(), json.size() + json.size() / 64) << "size " << json.size();
}

// The document goes out in pieces of about the bound it is given, and they
// add up to the very document ToJson makes, whatever the bounds.
TEST(ReportTest, JsonIsWrittenInBoundedPieces) {
  CrawlResult crawl = hubSite(120);
  const UrlId failed = crawl.Visited[3];
  crawl.Errors[failed] = Error{"Get \"x\": refused"};
  const UrlSet sitemap = {"https://site/", "https://site/only-here"};
  Results check = {{.URL = "https://site/", .StatusCode = 200, .OK = true, .Err = ""},
                   {.URL = "https://down/", .StatusCode = 0, .OK = false, .Err = "refused"}};
  const Report r = Build("https://site/", std::move(crawl), sitemap, std::move(check));
  const std::string whole = ToJson(r);
  ASSERT_GT(whole.size(), 10000u);

  for (const JsonLimits limits : {JsonLimits{.PieceBytes = 1, .ScratchIds = 3},
                                  JsonLimits{.PieceBytes = 512, .ScratchIds = 40},
                                  JsonLimits{.PieceBytes = 4096, .ScratchIds = 1 << 20}}) {
    std::vector<std::string> pieces;
    WriteJson(Output::ForFunction([&pieces](std::string_view piece) {
                pieces.emplace_back(piece);
                return true;
              }),
              r, limits);
    std::string joined;
    for (const std::string& p : pieces) joined += p;
    expectSameText(whole, joined);
    // Each piece but the last is handed on once it reaches the bound, which
    // one entry (a line, or a link status of six, under 200 bytes here) may pass.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      EXPECT_GE(pieces[i].size(), limits.PieceBytes) << i;
      EXPECT_LT(pieces[i].size(), limits.PieceBytes + 200) << i;
    }
  }
}

// Once a write fails, nothing more is made or written: a closed pipe costs
// no time beyond the piece it refused.
TEST(ReportTest, AFailedWriteEndsTheDocument) {
  const Report r = Build("https://site/", hubSite(120), {}, {});
  for (const int refused : {1, 2, 5}) {
    int calls = 0;
    WriteJson(Output::ForFunction([&](std::string_view) { return ++calls < refused; }), r,
              {.PieceBytes = 256, .ScratchIds = 16});
    EXPECT_EQ(calls, refused);
  }
  // A small document is one piece, written whole.
  int calls = 0;
  WriteJson(Output::ForFunction([&](std::string_view) { return ++calls, false; }),
            Build("t", CrawlResult(), {}, {}));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace sitegauge::report
