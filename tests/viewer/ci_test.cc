// sitegauge-report's CI formats read back by real consumers: the Markdown by
// cmark-gfm (GitHub's own Markdown library), the JUnit XML by Python's
// junitparser and the CSV by Python's csv module, all from Debian, which
// scripts/setup.sh installs. And --version on both programs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report_pages.h"
#include "testing/report_testing.h"

namespace sitegauge::viewer::testing {
namespace {

// Every character that has a meaning in one of the formats.
const std::string kHostile = "https://site/x|y`z<b>\n\"q\",r";

Report hostileSite() {
  Report r = SmallSite();
  r.Statuses.push_back({.Url = kHostile, .Code = 404, .Err = ""});
  r.Outlinks["https://site/b"].push_back(kHostile);
  r.Outlinks["https://site/"].push_back(kHostile);
  return r;
}

TEST(ReportCiTest, MarkdownRendersAsTablesOnGithub) {
  const RunOutcome md =
      RunReport({"--format", "markdown", "--fail-on", "broken", "-"}, hostileSite().Json());
  EXPECT_EQ(md.ExitStatus, 1) << md.Stderr;  // the site has broken links
  const RunOutcome html = RunProgram({.Path = "/usr/bin/cmark-gfm",
                                      .Args = {"-e", "table", "-e", "autolink"},
                                      .Argv0 = std::nullopt,
                                      .Env = {},
                                      .Stdin = md.Stdout,
                                      .Limit = std::chrono::seconds(30)});
  ASSERT_EQ(html.ExitStatus, 0) << "cmark-gfm (scripts/setup.sh installs it): " << html.Stderr;
  const std::string& h = html.Stdout;
  // The classes, this site's broken links, the two fix-first lists, the other
  // sites' links, the groups without response, both sitemap lists.
  EXPECT_EQ(Count(h, "<table>"), 8U) << h;
  EXPECT_NE(h.find("<td align=\"left\">Broken</td>\n<td>2</td>\n<td>2</td>"), std::string::npos)
      << h;
  // The hostile link's row keeps its four cells, its text whole.
  const std::size_t cell =
      h.find("<code>https://site/x|y`z&lt;b&gt;", h.find("Failing links on other sites"));
  ASSERT_NE(cell, std::string::npos) << h;
  const std::size_t rowStart = h.rfind("<tr>", cell);
  const std::string row = h.substr(rowStart, h.find("</tr>", cell) - rowStart);
  EXPECT_EQ(Count(row, "<td"), 4U) << row;
  EXPECT_NE(row.find("<code>https://site/x|y`z&lt;b&gt;\xEF\xBF\xBD&quot;q&quot;,r</code>"),
            std::string::npos)
      << row;
  EXPECT_NE(h.find("<strong>Failing</strong>: 2 findings of broken on this site."),
            std::string::npos)
      << h;
}

TEST(ReportCiTest, JunitReadsWithTheRightCounts) {
  ScratchDir dir;
  const RunOutcome xml = RunReport({"--format", "junit", "-"}, hostileSite().Json());
  ASSERT_EQ(xml.ExitStatus, 0) << xml.Stderr;
  const std::string file = dir.Write("junit.xml", xml.Stdout);
  const RunOutcome read = RunPython(
      "import sys\n"
      "from junitparser import JUnitXml, Failure, Skipped\n"
      "xml = JUnitXml.fromfile(sys.argv[1])\n"
      "for s in xml:\n"
      "  print(s.name, s.tests, s.failures, s.skipped, sep='|')\n"
      "  for c in s:\n"
      "    r = c.result[0] if c.result else None\n"
      "    kind = 'failed' if isinstance(r, Failure) else 'skipped' if isinstance(r, Skipped) "
      "else 'passed'\n"
      "    print('', c.classname, repr(c.name), kind, sep='|')\n",
      {file});
  ASSERT_EQ(read.ExitStatus, 0) << "junitparser (scripts/setup.sh installs it): " << read.Stderr;
  EXPECT_EQ(read.Stdout,
            // One case always, so that a clean site is no failed run.
            "Audit|1|0|0\n"
            "|audit|'audit of https://site/: 8 links checked'|passed\n"
            "Broken links on this site|3|2|1\n"
            "|broken|'https://site/gone'|failed\n"
            "|broken|'https://site/oops'|failed\n"
            "|unverified|'https://site/down'|skipped\n"
            // Not a parseable URL, so of no host: another site's.
            "Broken links on other sites|2|0|2\n"
            "|broken|'https://site/x|y`z<b>\\n\"q\",r'|skipped\n"
            "|broken|'https://other.example/x'|skipped\n"
            "Sitemap differences|2|0|2\n"
            "|sitemap|'https://site/down'|skipped\n"
            "|sitemap|'https://site/orphan'|skipped\n")
      << read.Stdout;
}

TEST(ReportCiTest, CsvReadsOneRowPerLinkAndPage) {
  ScratchDir dir;
  const RunOutcome csv = RunReport({"--format", "csv", "-"}, hostileSite().Json());
  ASSERT_EQ(csv.ExitStatus, 0) << csv.Stderr;
  const std::string file = dir.Write("links.csv", csv.Stdout);
  const RunOutcome read = RunPython(
      "import csv, sys\n"
      "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8'), strict=True))\n"
      "for r in rows: print(len(r), r[0], r[3] == sys.argv[2], repr(r[5]), r[6], sep='|')\n",
      {file, kHostile});
  ASSERT_EQ(read.ExitStatus, 0) << read.Stderr;
  EXPECT_EQ(read.Stdout,
            "7|class|False|'source'|cause\n"
            "7|broken|False|'https://site/'|Not Found\n"
            "7|broken|False|'https://site/a'|Not Found\n"
            "7|broken|True|'https://site/'|Not Found\n"
            "7|broken|True|'https://site/b'|Not Found\n"
            "7|broken|False|'https://site/b'|Internal Server Error\n"
            "7|broken|False|'https://site/a'|connection refused\n"
            "7|unverified|False|'https://site/'|connection closed early\n")
      << read.Stdout;
}

TEST(ReportCiTest, BothProgramsTellTheirVersion) {
  // Built from a checkout, the version carries its commit as git describes it.
  const RunOutcome git =
      RunProgram({.Path = "/usr/bin/git",
                  .Args = {"-C", SITEGAUGE_SOURCE_DIR, "describe", "--always", "--abbrev=12"},
                  .Argv0 = std::nullopt,
                  .Env = {"PATH=/usr/bin:/bin"},
                  .Stdin = "",
                  .Limit = std::chrono::seconds(20)});
  ASSERT_EQ(git.ExitStatus, 0) << git.Stderr;
  std::string commit = git.Stdout;
  while (!commit.empty() && commit.back() == '\n') commit.pop_back();
  ASSERT_FALSE(commit.empty());
  // Whether the tree was changed when it was built is the build's business.
  const auto carries = [&](const std::string& out, const std::string& program) {
    const std::string head = program + " " SITEGAUGE_VERSION " (" + commit;
    return out == head + ")\n" || out == head + "-dirty)\n";
  };
  const RunOutcome report = RunReport({"--version"});
  EXPECT_EQ(report.ExitStatus, 0);
  EXPECT_TRUE(carries(report.Stdout, "sitegauge-report")) << report.Stdout << commit;
  for (const char* flag : {"--version", "-version"}) {
    const RunOutcome tool = sitegauge::testing::RunBinary({flag}, std::chrono::seconds(10));
    EXPECT_EQ(tool.ExitStatus, 0) << flag;
    EXPECT_TRUE(carries(tool.Stdout, "sitegauge")) << tool.Stdout << commit;
    EXPECT_EQ(tool.Stderr, "") << flag;
  }
  // Only alone: beside other options it is the undefined flag it always was.
  const RunOutcome mixed = sitegauge::testing::RunBinary({"-quiet", "-version"});
  EXPECT_EQ(mixed.ExitStatus, 2);
  EXPECT_TRUE(mixed.Stderr.starts_with("flag provided but not defined: -version\n"))
      << mixed.Stderr;
}

}  // namespace
}  // namespace sitegauge::viewer::testing
