#include "viewer/triage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/report_testing.h"
#include "viewer/report_reader.h"

namespace sitegauge::viewer {
namespace {

struct Read {
  Findings F;
  Differences D;
  Triage T;
};

Read read(const std::string& json) {
  JsonReader reader(TextSource(json), "report.json");
  ReadResult r = ReadReport(reader);
  EXPECT_FALSE(r.Failure) << r.Failure->Message;
  Read out{.F = std::move(r.Report), .D = {}, .T = {}};
  out.D = PairDifferences(out.F.MissingInSitemap, out.F.InSitemapNotCrawled);
  out.T = TriageOf(out.F, out.D);
  return out;
}

std::vector<std::string> urls(const Read& r, const std::vector<std::uint32_t>& links) {
  std::vector<std::string> out;
  for (const std::uint32_t i : links) out.emplace_back(r.F.Broken[i].URL);
  return out;
}

TEST(TriageTest, SplitsByHostAndClassAndFindsWhatToFixFirst) {
  testing::Report report = testing::SmallSite();
  report.Statuses.push_back({.Url = "https://other.example/busy", .Code = 429, .Err = ""});
  report.Statuses.push_back({.Url = "https://other.example/y",
                             .Code = 0,
                             .Err = "Get \"https://other.example/y\": connection refused"});
  report.Outlinks["https://site/b"].push_back("https://other.example/busy");
  report.Outlinks["https://site/b"].push_back("https://other.example/y");
  report.Outlinks["https://site/b"].push_back("https://site/gone");
  const Read r = read(report.Json());
  // On this site: 404 and 500 broken, the EOF of /down unverified; on
  // others: two refused connections broken, the 429 refused.
  EXPECT_EQ(r.T.Counts[0], (std::array<std::uint64_t, 3>{2, 0, 1}));
  EXPECT_EQ(r.T.Counts[1], (std::array<std::uint64_t, 3>{2, 1, 0}));
  EXPECT_EQ(r.T.Count(Trouble::kBroken, false), 2U);
  EXPECT_EQ(r.T.Count(Trouble::kBroken, true), 4U);

  // /b carries three links of class broken, / and /a one or two.
  ASSERT_EQ(r.T.ByPage.size(), 3U);
  EXPECT_EQ(r.F.Pages[r.T.ByPage[0].Page], "https://site/b");
  EXPECT_EQ(r.T.ByPage[0].BrokenCount, 3U);
  EXPECT_EQ(r.T.ByPage[0].Links.size(), 4U);
  // /gone is on three pages; the rest on one each, by URL.
  EXPECT_EQ(urls(r, r.T.TopTargets),
            (std::vector<std::string>{"https://site/gone", "https://other.example/x",
                                      "https://other.example/y", "https://site/oops"}));

  ASSERT_EQ(r.T.NoResponse.size(), 2U);
  EXPECT_EQ(r.T.NoResponse[0].Origin, "https://other.example");
  EXPECT_EQ(r.T.NoResponse[0].Cause, "connection refused");
  EXPECT_EQ(r.T.NoResponse[0].Links.size(), 2U);
  EXPECT_EQ(r.T.NoResponse[1].Origin, "https://site");
  EXPECT_EQ(r.T.NoResponse[1].Cause, "connection closed early");
}

TEST(TriageTest, SetsPagesThatAnsweredWithAnErrorApartFromTheSitemapLists) {
  testing::Report r;
  r.Crawled = {"https://site/", "https://site/gone", "https://site/new", "https://site/down"};
  r.Sitemap = {"https://site/", "https://site/old", "https://site/deep"};
  r.Statuses = {{.Url = "https://site/gone", .Code = 404, .Err = ""},
                {.Url = "https://site/down", .Code = 0, .Err = "Get \"https://site/down\": EOF"},
                {.Url = "https://site/deep", .Code = 410, .Err = ""}};
  const Read got = read(r.Json());
  EXPECT_EQ(got.T.MissingInSitemap,
            (std::vector<std::string_view>{"https://site/down", "https://site/new"}))
      << "a page without any response is a crawl error and stays";
  EXPECT_EQ(urls(got, got.T.MissingErrors), (std::vector<std::string>{"https://site/gone"}));
  EXPECT_EQ(got.T.InSitemapNotCrawled, (std::vector<std::string_view>{"https://site/old"}));
  EXPECT_EQ(urls(got, got.T.NotCrawledErrors), (std::vector<std::string>{"https://site/deep"}));
}

TEST(TriageTest, ReadsTheClassesOfFailOn) {
  struct Row {
    std::string List;
    bool Ok;
    std::array<bool, 3> Classes;
    bool Sitemap;
  };
  const Row rows[] = {
      {"broken", true, {true, false, false}, false},
      {"broken,refused", true, {true, true, false}, false},
      {"sitemap", true, {false, false, false}, true},
      {"all", true, {true, true, true}, true},
      {"unverified,broken", true, {true, false, true}, false},
      {"broken,", false, {}, false},
      {"404", false, {}, false},
      {"", false, {}, false},
  };
  for (const Row& row : rows) {
    FailOn on;
    std::string bad;
    EXPECT_EQ(ParseFailOn(row.List, &on, &bad), row.Ok) << row.List;
    if (!row.Ok) continue;
    EXPECT_EQ(on.Classes, row.Classes) << row.List;
    EXPECT_EQ(on.Sitemap, row.Sitemap) << row.List;
  }
}

}  // namespace
}  // namespace sitegauge::viewer
