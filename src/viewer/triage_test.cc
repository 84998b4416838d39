#include "viewer/triage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/report_testing.h"
#include "viewer/changes_text.h"
#include "viewer/render_testing.h"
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

  // /gone is on three of the four pages: the template's, not on each page.
  EXPECT_EQ(urls(r, r.T.Template), (std::vector<std::string>{"https://site/gone"}));
  // /b carries two more links of class broken, one of them on this site; /a
  // one, on another site.
  ASSERT_EQ(r.T.ByPage.size(), 3U);
  EXPECT_EQ(r.F.Pages[r.T.ByPage[0].Page], "https://site/b");
  EXPECT_EQ(r.T.ByPage[0].BrokenCount, 2U);
  EXPECT_EQ(r.T.ByPage[0].OwnBrokenCount, 1U);
  EXPECT_EQ(urls(r, r.T.ByPage[0].Links),
            (std::vector<std::string>{"https://site/oops", "https://other.example/busy",
                                      "https://other.example/y"}));
  // /gone is on three pages; the rest on one each: this site's first.
  EXPECT_EQ(urls(r, r.T.TopTargets),
            (std::vector<std::string>{"https://site/gone", "https://site/oops",
                                      "https://other.example/x", "https://other.example/y"}));

  ASSERT_EQ(r.T.NoResponse.size(), 2U);
  EXPECT_EQ(r.T.NoResponse[0].Origin, "https://other.example");
  EXPECT_EQ(r.T.NoResponse[0].Cause, "connection refused");
  EXPECT_EQ(r.T.NoResponse[0].Links.size(), 2U);
  EXPECT_EQ(r.T.NoResponse[1].Origin, "https://site");
  EXPECT_EQ(r.T.NoResponse[1].Cause, "connection closed early");
}

std::vector<std::string> pages(const Read& r) {
  std::vector<std::string> out;
  for (const PageLinks& p : r.T.ByPage) out.emplace_back(r.F.Pages[p.Page]);
  return out;
}

TEST(TriageTest, RanksThisSitesLinksFirstAndListsTheTemplatesOnce) {
  testing::Report report = testing::OwnerSite();
  // One other host answers, so the others' failures stay broken.
  report.Statuses.push_back({.Url = "https://ok.example/", .Code = 200, .Err = ""});
  report.Outlinks["https://site/d"].push_back("https://ok.example/");
  const Read r = read(report.Json());
  EXPECT_FALSE(r.T.Network);
  EXPECT_EQ(r.T.Counts[0], (std::array<std::uint64_t, 3>{5, 0, 0}));
  EXPECT_EQ(r.T.Counts[1], (std::array<std::uint64_t, 3>{3, 0, 1}));

  // The footer link is on all six pages: one row, on no page's.
  EXPECT_EQ(urls(r, r.T.Template), (std::vector<std::string>{"https://site/footer-gone"}));
  // /c carries three broken links, but on other sites: after /a and /b.
  EXPECT_EQ(pages(r), (std::vector<std::string>{"https://site/a", "https://site/b",
                                                "https://site/c", "https://site/d"}));
  EXPECT_EQ(r.T.ByPage[2].BrokenCount, 3U);
  EXPECT_EQ(r.T.ByPage[2].OwnBrokenCount, 0U);
  for (const PageLinks& p : r.T.ByPage) {
    for (const std::uint32_t i : p.Links) {
      EXPECT_NE(r.F.Broken[i].URL, "https://site/footer-gone") << r.F.Pages[p.Page];
    }
  }
  // h1 is on two pages, this site's links on one or six.
  EXPECT_EQ(
      urls(r, r.T.TopTargets),
      (std::vector<std::string>{"https://site/footer-gone", "https://site/a1", "https://site/a2",
                                "https://site/b1", "https://site/oops", "https://h1.example/",
                                "https://h2.example/", "https://h3.example/"}));
}

TEST(TriageTest, ATemplateLinkStandsOnMoreThanHalfOfThePages) {
  struct Row {
    std::string Label;
    int Pages;       // crawled
    int LinkedFrom;  // of them, the pages that carry the link
    bool Template;
  };
  const Row rows[] = {
      {"every page", 5, 5, true},
      {"three of five", 5, 3, true},
      {"two of four: half is not more than half", 4, 2, false},
      {"the one page of a site of one", 1, 1, false},
      {"two of two", 2, 2, true},
  };
  for (const Row& row : rows) {
    testing::Report report;
    for (int p = 0; p < row.Pages; ++p) {
      const std::string page = "https://site/p" + std::to_string(p);
      report.Crawled.push_back(page);
      if (p < row.LinkedFrom) report.Outlinks[page] = {"https://site/gone"};
    }
    report.Statuses = {{.Url = "https://site/gone", .Code = 404, .Err = ""}};
    const Read r = read(report.Json());
    EXPECT_EQ(r.T.Template.size(), row.Template ? 1U : 0U) << row.Label;
    EXPECT_EQ(r.T.ByPage.size(), row.Template ? 0U : static_cast<std::size_t>(row.LinkedFrom))
        << row.Label;
  }
}

TEST(TriageTest, WhenNoOtherHostAnswersTheirLinksAreUnverified) {
  const Read r = read(testing::OwnerSite().Json());
  ASSERT_TRUE(r.T.Network);
  EXPECT_EQ(r.T.Network->Hosts, 4U);
  EXPECT_EQ(r.T.Network->Links, 4U);
  EXPECT_EQ(r.T.Network->Cause, "no such host");
  EXPECT_EQ(r.T.Network->CauseHosts, 3U);
  EXPECT_EQ(NetworkWarning(r.T),
            "Network: none of the 4 other hosts linked to answered at all (3 of them: no such "
            "host); the network of the machine that ran the audit is the likelier cause, so "
            "their 4 links are counted unverified, not broken.");
  EXPECT_EQ(r.T.Counts[0], (std::array<std::uint64_t, 3>{5, 0, 0})) << "this site's stay broken";
  EXPECT_EQ(r.T.Counts[1], (std::array<std::uint64_t, 3>{0, 0, 4}));
  // Nothing of other sites left to fix first.
  EXPECT_EQ(pages(r).size(), 4U);
  EXPECT_EQ(r.T.ByPage[2].BrokenCount, 0U);
  EXPECT_EQ(urls(r, r.T.TopTargets).size(), 5U);

  // What keeps the network out of suspicion.
  struct Row {
    std::string Label;
    testing::Status Answer;  // one more link, from /d
    bool Suspect;
  };
  const Row rows[] = {
      {"an error status is an answer",
       {.Url = "https://h9.example/", .Code = 404, .Err = ""},
       false},
      {"a redirect is an answer", {.Url = "https://h9.example/", .Code = 301, .Err = ""}, false},
      {"a host in other letter case is the target's",
       {.Url = "https://SITE/more", .Code = 200, .Err = ""},
       true},
      {"a fifth silent host",
       {.Url = "https://h9.example/", .Code = 0, .Err = "Get \"https://h9.example/\": EOF"},
       true},
  };
  for (const Row& row : rows) {
    testing::Report report = testing::OwnerSite();
    report.Statuses.push_back(row.Answer);
    report.Outlinks["https://site/d"].push_back(row.Answer.Url);
    const Read got = read(report.Json());
    EXPECT_EQ(got.T.Network.has_value(), row.Suspect) << row.Label;
    EXPECT_EQ(NetworkWarning(got.T).empty(), !row.Suspect) << row.Label;
  }

  // Fewer than three other hosts, all silent: a few dead links, not the network.
  testing::Report two = testing::OwnerSite();
  std::erase_if(two.Statuses, [](const testing::Status& s) {
    return s.Url.starts_with("https://h3.") || s.Url.starts_with("https://h4.");
  });
  const Read few = read(two.Json());
  EXPECT_FALSE(few.T.Network);
  EXPECT_EQ(few.T.Counts[1], (std::array<std::uint64_t, 3>{2, 0, 0}));
}

TEST(TriageTest, TheNetworkWarningLeadsThePageTheTextAndTheMarkdown) {
  const ReadForTest silent(testing::OwnerSite().Json());
  const std::string warning = NetworkWarning(silent.T);
  ASSERT_FALSE(warning.empty());
  struct Row {
    Format Form;
    std::string_view Before;  // what the line comes before
  };
  for (const Row& row :
       {Row{Format::kHtml, "<section class=\"figures\""}, Row{Format::kText, "Crawled URLs:"},
        Row{Format::kMarkdown, "| Broken |"}}) {
    const std::string out = RenderForTest(silent.View(), row.Form);
    const std::size_t at = out.find(warning);
    EXPECT_NE(at, std::string::npos) << EntryOf(row.Form).Name << ":\n" << out;
    EXPECT_LT(at, out.find(row.Before)) << EntryOf(row.Form).Name << ":\n" << out;
    EXPECT_EQ(out.find(warning, at + 1), std::string::npos) << "once: " << EntryOf(row.Form).Name;
  }
  // So does the text of what changed since a baseline.
  Changes none;
  none.Old = &silent.Read.Report;
  none.OldTriage = &silent.T;
  std::string since;
  Sink sink = Sink::ToString(&since);
  WriteTextChanges(silent.View(), none, false, sink);
  ASSERT_FALSE(sink.Finish());
  EXPECT_TRUE(since.starts_with("Target: https://site/\n" + warning + "\n")) << since;

  testing::Report answered = testing::OwnerSite();
  answered.Statuses.push_back({.Url = "https://ok.example/", .Code = 200, .Err = ""});
  const ReadForTest loud(answered.Json());
  for (const Format form : {Format::kHtml, Format::kText, Format::kMarkdown}) {
    EXPECT_EQ(RenderForTest(loud.View(), form).find("Network:"), std::string::npos)
        << EntryOf(form).Name;
  }
}

TEST(TriageTest, SitePathShortensOnlyTheTargetsOrigin) {
  struct Row {
    std::string_view Target, Url, Want;
  };
  const Row rows[] = {
      {"https://site/", "https://site/docs/a?b#c", "/docs/a?b#c"},
      {"https://site/docs/", "https://site/blog", "/blog"},
      {"https://site/", "https://site", "/"},
      {"https://Site/", "HTTPS://SITE/x", "/x"},
      {"https://site/", "http://site/x", "http://site/x"},
      {"https://site/", "https://site:8443/x", "https://site:8443/x"},
      {"https://site/", "https://site.evil/x", "https://site.evil/x"},
      {"https://site/", "https://other/x", "https://other/x"},
      {"https://u@site/", "https://u@site/x", "https://u@site/x"},
      {"site", "https://site/x", "https://site/x"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(SitePath(row.Target, row.Url), row.Want) << row.Target << " " << row.Url;
  }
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
