// The tool run end to end on the bundled sample site, as the README shows it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "sample/site_server.h"
#include "testing/run_binary.h"

namespace sitegauge::sample {
namespace {

// Counts matches that don't overlap: the search resumes just past the last match, so "aa" is found
// twice in "aaaa", at 0 and 2. The needle must not be empty, or the search would stay at the same
// place and never end.
std::size_t countOf(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

// One record of "linkStatuses" as the JSON report lays it out.
std::string statusRecord(const std::string& url, int status, bool ok) {
  // The indentation is part of the text searched for, and the url goes in without JSON escaping,
  // so it must hold no character that the report escapes. No comma follows the brace, so a record
  // matches wherever it stands in the list.
  return "    {\n      \"url\": \"" + url + "\",\n      \"statusCode\": " + std::to_string(status) +
         ",\n      \"ok\": " + (ok ? "true" : "false") + "\n    }";
}

class SampleSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto err = server_.Start(SITEGAUGE_SAMPLE_SITE);
    // A fatal failure in SetUp keeps the test body from running, so no test runs the tool without
    // a server.
    ASSERT_FALSE(err) << err->Message;
    target_ = server_.Origin() + "/";
  }

  SampleServer server_;
  std::string target_;
};

TEST_F(SampleSiteTest, TextReportCountsTheSite) {
  const testing::RunOutcome run =
      testing::RunBinary({"-target", target_}, std::chrono::seconds(60));
  ASSERT_FALSE(run.TimedOut);
  // Broken links are findings, not failures of the run: the status is 0 although three links
  // answer 404.
  EXPECT_EQ(run.ExitStatus, 0) << run.Stderr;
  // 41 pages within two links of the home page; the sitemap lists 40 of them
  // and an orphan; the check adds three broken links, a redirect and the
  // external status page.
  EXPECT_EQ(run.Stdout, "Target: " + target_ +
                            "\n\n"
                            "Crawled URLs: 41\n"
                            "Sitemap URLs: 41\n"
                            "Links checked: 46\n"
                            "Missing in sitemap: 1\n"
                            "In sitemap not crawled: 1\n\n");
  EXPECT_NE(run.Stderr.find("\rCrawl complete! URLs visited: 41 | Errors: 0\n"), std::string::npos)
      << run.Stderr;
  EXPECT_NE(run.Stderr.find("Checking 46 links...\n"), std::string::npos) << run.Stderr;
  // 46 checked less the 3 broken links leaves 43; the redirect and the external page count as OK.
  EXPECT_NE(run.Stderr.find("\rLink checking complete! OK: 43 | Errors: 3\n"), std::string::npos)
      << run.Stderr;
}

TEST_F(SampleSiteTest, JsonReportNamesTheFindings) {
  const testing::RunOutcome run = testing::RunBinary(
      {"-target", target_, "-output", "json", "-quiet"}, std::chrono::seconds(60));
  ASSERT_FALSE(run.TimedOut);
  EXPECT_EQ(run.ExitStatus, 0) << run.Stderr;
  const std::string& json = run.Stdout;
  const std::string& o = server_.Origin();

  // With a start position of 0, rfind can match only at index 0, which makes this a test of the
  // report's opening.
  EXPECT_EQ(json.rfind("{\n  \"target\": \"" + target_ + "\",\n  \"crawledUrls\": [\n", 0), 0U)
      << json;
  // One status per checked link, the same 46 that the text report counts.
  EXPECT_EQ(countOf(json, "\"statusCode\": "), 46U);
  EXPECT_EQ(json.find("\"crawlErrors\""), std::string::npos) << "no page failed to load";

  struct Finding {
    std::string label;
    std::string text;
  };
  // The two sitemap entries span their list from opening to closing bracket, so a second URL in
  // either would break the match. The last entry stops at the opening bracket and leaves the
  // referring pages open.
  const std::vector<Finding> findings = {
      {"broken link in a guide", statusRecord(o + "/docs/guides/webhooks", 404, false)},
      {"broken link in a post",
       statusRecord(o + "/downloads/march-incident-timeline.pdf", 404, false)},
      {"broken link on the press page",
       statusRecord(o + "/press/lanternfish-press-kit.zip", 404, false)},
      {"redirect followed", statusRecord(o + "/docs/quickstart", 200, true)},
      {"external host checked (HEAD 405, then GET)",
       statusRecord(server_.External() + "/status", 200, true)},
      {"home page checked", statusRecord(target_, 200, true)},
      {"page missing from the sitemap",
       "  \"missingInSitemap\": [\n    \"" + o + "/careers/support-engineer\"\n  ],\n"},
      {"page only in the sitemap",
       "  \"inSitemapNotCrawled\": [\n    \"" + o + "/docs/legacy/migrating-from-v1\"\n  ]\n}\n"},
      {"external link recorded with its pages", "\n    \"" + server_.External() + "/status\": [\n"},
  };
  for (const Finding& f : findings) {
    EXPECT_NE(json.find(f.text), std::string::npos) << f.label << ": missing\n" << f.text;
  }
  EXPECT_TRUE(json.ends_with("  ]\n}\n")) << json;
  // The external host is checked but, with same-host-only, never crawled.
  const std::size_t crawled = json.find("\"crawledUrls\": [");
  // URLs are indented by four spaces, so the first bracket after two closes this list. Had the key
  // not been found, this search would start at npos and fail too, so the assertion below covers
  // both.
  const std::size_t crawledEnd = json.find("\n  ]", crawled);
  ASSERT_NE(crawledEnd, std::string::npos);
  // Only the slice is searched, since the external host rightly appears elsewhere in the report.
  EXPECT_EQ(json.substr(crawled, crawledEnd - crawled).find(server_.External()), std::string::npos);
}

}  // namespace
}  // namespace sitegauge::sample
