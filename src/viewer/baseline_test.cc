// --fail-on and --baseline through Run, on pairs of small reports that
// differ in known ways.
#include "viewer/baseline.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "testing/report_testing.h"
#include "testing/viewer_run.h"
#include "viewer/cli.h"

namespace sitegauge::viewer {
namespace {

using Outcome = testing::ViewerOutcome;
using BaselineTest = testing::ViewerRunTest;

// A site of three pages, all well, with a sitemap that lists them.
testing::Report healthy() {
  // The tests append to Crawled without regard to order, "/a2" after "/b" for one, so they rely on
  // Json() writing the crawled URLs sorted; PageMerge refuses a list that is not.
  testing::Report r;
  r.Crawled = {"https://site/", "https://site/a", "https://site/b"};
  // Equal lists mean no sitemap difference to begin with, so a page added to Crawled alone makes
  // exactly one.
  r.Sitemap = r.Crawled;
  r.Statuses = {{.Url = "https://site/", .Code = 200, .Err = ""},
                {.Url = "https://site/a", .Code = 200, .Err = ""},
                {.Url = "https://site/b", .Code = 200, .Err = ""}};
  r.Outlinks = {{"https://site/", {"https://site/a", "https://site/b"}}};
  return r;
}

void addLink(testing::Report& r, const std::string& url, int code, const std::string& err = "") {
  r.Statuses.push_back({.Url = url, .Code = code, .Err = err});
  r.Outlinks["https://site/a"].push_back(url);
}

TEST_F(BaselineTest, FailOnAndBaselineDecideTheExitStatus) {
  // One change to the healthy site and the exit status it should lead to, once against a baseline
  // and once for the current report by itself. Where Status and Without differ, the finding is
  // there but is not new.
  struct Row {
    std::string Label;
    std::function<void(testing::Report&)> Before;  // applied to the baseline
    std::function<void(testing::Report&)> After;   // applied to the current report
    std::vector<std::string> Args;
    int Status;   // with --baseline
    int Without;  // the current report alone, with the same options
  };
  const auto none = [](testing::Report&) {};
  const auto gone404 = [](testing::Report& r) { addLink(r, "https://site/gone", 404); };
  // The pairs of like rows show one rule each. The same 404 in both reports passes with a baseline
  // and fails without one. A 410 on another host counts only with --fail-on-all-hosts, a 403 only
  // when refused is named, and a time-out is neither broken nor refused. "/docs" crawled and
  // "/docs/" in the sitemap are one page written two ways, so no sitemap finding arises.
  const std::vector<Row> rows = {
      {"nothing changed", none, none, {"--fail-on", "all"}, 0, 0},
      {"a new broken link on the site", none, gone404, {"--fail-on", "broken"}, 1, 1},
      {"the same broken link as before", gone404, gone404, {"--fail-on", "broken"}, 0, 1},
      {"a broken link fixed", gone404, none, {"--fail-on", "broken"}, 0, 0},
      {"a new broken link on another site",
       none,
       [](testing::Report& r) { addLink(r, "https://other.example/x", 410); },
       {"--fail-on", "broken"},
       0,
       0},
      {"the same, on all hosts",
       none,
       [](testing::Report& r) { addLink(r, "https://other.example/x", 410); },
       {"--fail-on=broken", "--fail-on-all-hosts"},
       1,
       1},
      {"a new 403 is refused, not broken",
       none,
       [](testing::Report& r) { addLink(r, "https://site/private", 403); },
       {"--fail-on", "broken"},
       0,
       0},
      {"a new 403 under --fail-on refused",
       none,
       [](testing::Report& r) { addLink(r, "https://site/private", 403); },
       {"--fail-on", "broken,refused"},
       1,
       1},
      {"a new time-out is unverified",
       none,
       [](testing::Report& r) {
         addLink(r, "https://site/slow", 0, "Get \"https://site/slow\": dial tcp: i/o timeout");
       },
       {"--fail-on", "broken,refused"},
       0,
       0},
      {"a new page missing in the sitemap",
       none,
       [](testing::Report& r) { r.Crawled.push_back("https://site/c"); },
       {"--fail-on", "sitemap"},
       1,
       1},
      {"a page missing before and still",
       [](testing::Report& r) { r.Crawled.push_back("https://site/c"); },
       [](testing::Report& r) { r.Crawled.push_back("https://site/c"); },
       {"--fail-on", "sitemap"},
       0,
       1},
      {"a page written two ways is no sitemap finding",
       none,
       [](testing::Report& r) {
         r.Crawled.push_back("https://site/docs");
         r.Sitemap.push_back("https://site/docs/");
       },
       {"--fail-on", "sitemap"},
       0,
       0},
      {"an error page is no sitemap finding",
       none,
       [](testing::Report& r) {
         r.Crawled.push_back("https://site/old");
         r.Statuses.push_back({.Url = "https://site/old", .Code = 404, .Err = ""});
       },
       {"--fail-on", "sitemap"},
       0,
       0},
      {"without --fail-on nothing fails", none, gone404, {}, 0, 0},
  };
  for (const Row& row : rows) {
    // Both reports start from the same healthy site, so whatever differs comes from the row's two
    // functions.
    testing::Report before = healthy(), after = healthy();
    row.Before(before);
    row.After(after);
    const std::string old = write("old.json", before.Json());
    const std::string now = write("now.json", after.Json());
    std::vector<std::string> args = row.Args;
    args.insert(args.end(), {"--format", "csv", now});
    // The first run is without a baseline; the option is then appended to the same arguments, so
    // the two runs differ in nothing else.
    const Outcome alone = run(args);
    EXPECT_EQ(alone.Status, row.Without) << row.Label << "\n" << alone.Err;
    args.insert(args.end(), {"--baseline", old});
    const Outcome changed = run(args);
    EXPECT_EQ(changed.Status, row.Status) << row.Label << "\n" << changed.Err;
    // The verdict names what is new.
    EXPECT_EQ(changed.Err.starts_with("sitegauge-report: 1 new "), row.Status != 0)
        << row.Label << "\n"
        << changed.Err;
  }
}

TEST_F(BaselineTest, ListsWhatChanged) {
  testing::Report before = healthy(), after = healthy();
  // One link for each outcome: in the baseline alone it is fixed, in both it goes unmentioned, in
  // the current report alone it is new.
  addLink(before, "https://site/fixed", 404);
  addLink(before, "https://site/still", 500);
  addLink(after, "https://site/still", 500);
  addLink(after, "https://site/new", 410);
  // Not in the baseline's sitemap either, but that is an old difference and so is not among the
  // new ones.
  before.Crawled.push_back("https://site/gone-page");
  after.Crawled.push_back("https://site/new-page");
  // Crawled and broken: a new broken link, not a new page.
  after.Crawled.push_back("https://site/new");
  // With /new-page, crawled but not in the sitemap, this makes the two new sitemap differences
  // expected below. The crawled /new adds none, because it answered with an error.
  after.Sitemap.push_back("https://site/orphan");
  const std::string old = write("old.json", before.Json());
  const std::string now = write("now.json", after.Json());

  // No --fail-on is given, so the status is 0 in spite of a new broken link.
  const Outcome csv = run({"--baseline", old, "--format", "csv", now});
  EXPECT_EQ(csv.Status, 0) << csv.Err;
  // CSV carries the changed broken links alone; pages and sitemap differences appear in the text
  // format below.
  EXPECT_EQ(csv.Out,
            "change,class,site,status,url,error,source,cause\r\n"
            "new,broken,this site,410,https://site/new,,https://site/a,Gone\r\n"
            "fixed,broken,this site,404,https://site/fixed,,https://site/a,Not Found\r\n");

  const Outcome text = run({"--baseline", old, "--text", now});
  EXPECT_EQ(text.Status, 0) << text.Err;
  EXPECT_EQ(text.Out,
            "Target: https://site/\n"
            "Changes since the baseline:\n"
            "\n"
            "New broken links: 1\n"
            "Fixed broken links: 1\n"
            "New pages: 1\n"
            "Gone pages: 1\n"
            "New sitemap differences: 2\n"
            "\n"
            "New broken links (1)\n"
            "  410 Gone (broken)  https://site/new\n"
            "    linked from https://site/a\n"
            "\n"
            "Fixed broken links (1)\n"
            "  404 Not Found (broken)  https://site/fixed\n"
            "    linked from https://site/a\n"
            "\n"
            "New pages (1)\n"
            "  https://site/new-page\n"
            "\n"
            "Gone pages (1)\n"
            "  https://site/gone-page\n"
            "\n"
            "Newly missing in sitemap (1)\n"
            "  https://site/new-page\n"
            "\n"
            "Newly in sitemap, not crawled (1)\n"
            "  https://site/orphan\n");
}

TEST_F(BaselineTest, RefusesWhatItCannotCompare) {
  const std::string now = write("now.json", healthy().Json());
  // Crawled URLs out of the tool's order cannot be walked side by side.
  std::string json = healthy().Json();
  // Matches the layout Json() writes, line break and four spaces included. The assertion after it
  // stops the test if that layout changes, since the replacement needs a position that was found.
  const std::string sorted = "\"https://site/\",\n    \"https://site/a\"";
  ASSERT_NE(json.find(sorted), std::string::npos) << json;
  // Swaps the two URLs in the finished text, because changing the order of Crawled would not be
  // enough to get an unsorted file.
  json.replace(json.find(sorted), sorted.size(), "\"https://site/a\",\n    \"https://site/\"");
  const std::string unsorted = write("unsorted.json", json);
  const Outcome o = run({"--baseline", unsorted, "--text", now});
  EXPECT_EQ(o.Status, kExitTrouble);
  EXPECT_EQ(o.Out, "");
  // The baseline's failure comes from its JSON reader and so has a line and column. Column 20 is
  // just past the second URL: four spaces and 15 characters with the quotes. The check needs that
  // URL read to its end before it can compare.
  EXPECT_EQ(o.Err, "sitegauge-report: " + unsorted +
                       ":5:20: the crawled URLs are not in the tool's sorted order\n");
  // The same file as the current report fails too, but PageMerge builds this message from the
  // report's name, without a position.
  const Outcome current = run({"--baseline", now, "--text", unsorted});
  EXPECT_EQ(current.Status, kExitTrouble);
  EXPECT_EQ(current.Err, "sitegauge-report: " + unsorted +
                             ": the crawled URLs are not in the tool's sorted order\n");
  const Outcome missing = run({"--baseline", dir_ + "/none.json", "--text", now});
  EXPECT_EQ(missing.Status, kExitTrouble);
  EXPECT_EQ(missing.Err, "sitegauge-report: " + dir_ + "/none.json: No such file or directory\n");
  // Another site's report would make every page new and every link fixed.
  testing::Report elsewhere = healthy();
  // Only the target changes; the URLs stay those of the healthy site, so the refusal rests on the
  // target and not on the lists.
  elsewhere.Target = "https://other.example/";
  const std::string other = write("other.json", elsewhere.Json());
  // Output must stay empty in these formats, so the targets are compared before anything is
  // written.
  for (const char* form : {"csv", "markdown", "text"}) {
    const Outcome refused = run({"--baseline", other, "--format", form, now});
    EXPECT_EQ(refused.Status, kExitTrouble) << form;
    EXPECT_EQ(refused.Out, "") << form;
    EXPECT_EQ(refused.Err, "sitegauge-report: the baseline " + other +
                               " audits https://other.example/, not https://site/ (give "
                               "--baseline-any-target to compare them all the same)\n");
  }
  // The option lifts the refusal, and the heading names the current report's target, not the
  // baseline's.
  const Outcome anyway = run({"--baseline", other, "--baseline-any-target", "--text", now});
  EXPECT_EQ(anyway.Status, 0) << anyway.Err;
  EXPECT_TRUE(anyway.Out.starts_with("Target: https://site/\nChanges since the baseline:\n"))
      << anyway.Out;
}

// Past the kept sample the new pages are counted, and a broken one among
// them is still taken out of the count.
TEST_F(BaselineTest, BrokenPagesAreNoNewPagesBeyondTheSample) {
  testing::Report before = healthy(), after = healthy();
  // Four digits with leading zeros make text order the same as number order, so the sample holds
  // p0000 to p0999 and the last hundred pages are known by their hashes alone.
  for (int i = 0; i < 1100; ++i) {
    char url[40];
    std::snprintf(url, sizeof url, "https://site/p%04d", i);
    after.Crawled.emplace_back(url);
    // Listed in the sitemap as well, so that the pages raise no sitemap differences.
    after.Sitemap.emplace_back(url);
  }
  // One broken page on either side of the sample's end: p0005 has to be erased from the sample,
  // p1050 has to be found by its hash.
  for (const char* broken : {"https://site/p0005", "https://site/p1050"}) {
    addLink(after, broken, 404);
  }
  const std::string old = write("old.json", before.Json());
  const std::string now = write("now.json", after.Json());
  const Outcome text = run({"--baseline", old, "--text", now});
  EXPECT_EQ(text.Status, 0) << text.Err;
  // 1100 added pages less the two broken ones make 1098.
  EXPECT_NE(text.Out.find("New broken links: 2\nFixed broken links: 0\nNew pages: 1098\n"),
            std::string::npos)
      << text.Out.substr(0, 300);
  // The line breaks and the two spaces match an entry of the page list only; among the broken
  // links the same URL follows its status.
  EXPECT_EQ(text.Out.find("\n  https://site/p0005\n"), std::string::npos) << "not in the sample";
  // The sample keeps 1000 pages and loses p0005, so 999 are listed and 1098 - 999 = 99 remain.
  EXPECT_NE(text.Out.find("  and 99 more\n"), std::string::npos);
}

// However long the pages' URLs, the sample keeps at most a mebibyte of them,
// and counts the rest.
TEST_F(BaselineTest, TheSampleOfPagesIsBoundedInBytes) {
  testing::Report before = healthy(), after = healthy();
  // 14 bytes and 1048576 more, so this URL alone is over the sample's limit of 1048576.
  const std::string longPage = "https://site/c" + std::string(1 << 20, 'x');
  after.Crawled.push_back("https://site/a2");
  after.Crawled.push_back(longPage);
  // Short enough to fit, but it sorts after the long page, which has already closed the sample.
  // Hence one page is listed and two are only counted.
  after.Crawled.push_back("https://site/d");
  before.Crawled.push_back(longPage + "-gone");
  before.Sitemap.push_back(longPage + "-gone");
  // Sitemap and crawled list agree in both reports; otherwise the long URLs would be printed as
  // sitemap differences and break the size check at the end.
  after.Sitemap = after.Crawled;
  const std::string old = write("old.json", before.Json());
  const std::string now = write("now.json", after.Json());
  const Outcome text = run({"--baseline", old, "--text", now});
  EXPECT_EQ(text.Status, 0) << text.Err;
  EXPECT_NE(text.Out.find("New pages: 3\nGone pages: 1\n"), std::string::npos)
      << text.Out.substr(0, 300);
  EXPECT_NE(text.Out.find("New pages (3)\n  https://site/a2\n  and 2 more\n"), std::string::npos)
      << text.Out.substr(0, 300);
  // The long page is the only one gone and does not fit, so the list has no entry, just the count.
  EXPECT_NE(text.Out.find("Gone pages (1)\n  and 1 more\n"), std::string::npos)
      << text.Out.substr(0, 300);
  // Well below the length of one long URL, so none can have reached the output.
  EXPECT_LT(text.Out.size(), 4096U);
}

// Crawled URLs alike for longer than is held of them are compared whole
// enough: the same ones match, one that differs only past that start is new,
// and two such in one list are not taken for a list out of order.
TEST_F(BaselineTest, ComparesPagesLongerThanWhatIsHeldOfThem) {
  // The 14 characters before the filling push the last digit past the head, so the two URLs made
  // from this differ only where the key no longer holds their text.
  const std::string start = "https://site/c" + std::string(TextKey::kHeadBytes, 'x');
  // A link of 14 + 196608 characters, to see a long broken URL pass through both output formats
  // uncut.
  const std::string broken = "https://site/l" + std::string(3 << 16, 'l');
  testing::Report before = healthy(), after = healthy();
  before.Crawled.push_back(start + "1");
  after.Crawled.push_back(start + "1");
  // Stands next to its twin in one list: the order check must let the pair through, and the merge
  // must match the first with the baseline and count this one as new.
  after.Crawled.push_back(start + "2");
  addLink(after, broken, 404);
  const std::string old = write("old.json", before.Json());
  const std::string now = write("now.json", after.Json());
  const Outcome text = run({"--baseline", old, "--text", now});
  EXPECT_EQ(text.Status, 0) << text.Err;
  EXPECT_NE(text.Out.find("New broken links: 1\nFixed broken links: 0\nNew pages: 1\n"
                          "Gone pages: 0\n"),
            std::string::npos)
      << text.Out.substr(0, 300);
  const Outcome csv = run({"--baseline", old, "--format", "csv", now});
  EXPECT_EQ(csv.Status, 0) << csv.Err;
  // The URL must come out whole here, unlike the crawled pages, which are known by their keys.
  EXPECT_EQ(csv.Out,
            "change,class,site,status,url,error,source,cause\r\n"
            "new,broken,this site,404," +
                broken + ",,https://site/a,Not Found\r\n");
}

}  // namespace
}  // namespace sitegauge::viewer
