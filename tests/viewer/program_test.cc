// sitegauge-report run as a program: its command line, its exit statuses,
// and the sample site's report read from the real tool's output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report_pages.h"
#include "sample/site_server.h"

namespace sitegauge::viewer::testing {
namespace {

// The one copy of the help text in the tests; the manual page repeats it.
constexpr std::string_view kHelp =
    "Usage: sitegauge-report [OPTIONS] FILE\n"
    "Reads a sitegauge JSON report (sitegauge -output json) from FILE, or from\n"
    "standard input when FILE is -, and writes it to standard output as one\n"
    "self-contained HTML page, or in the formats asked for.\n"
    "\n"
    "  --text      plain text instead of HTML; coloured when standard output is a\n"
    "              terminal, unless NO_COLOR is set to a non-empty value or TERM\n"
    "              is \"dumb\"\n"
    "  --format FORMAT[=FILE]\n"
    "              html (one self-contained HTML page, the default), text (plain\n"
    "              text for a terminal), markdown (a CI job summary), junit (JUnit\n"
    "              XML, a test case per broken link), csv (a row per broken link and\n"
    "              page); to FILE when given, else to standard output. Give it once\n"
    "              per format to write several from one read of the report\n"
    "  --fail-on CLASSES\n"
    "              exit 1 when the site has findings of these classes, a comma-\n"
    "              separated list of broken, refused, unverified, sitemap or all\n"
    "  --fail-on-all-hosts\n"
    "              --fail-on counts links to every host, not only the site's own\n"
    "  --baseline OLD\n"
    "              only what changed since the report OLD of the same target;\n"
    "              --fail-on then fails only on what is new\n"
    "  --baseline-any-target\n"
    "              compare with a baseline of another target all the same\n"
    "  --version   print the version and exit\n"
    "  -h, --help  print this help and exit\n"
    "\n"
    "Options take one or two dashes and may come before or after FILE; a value\n"
    "follows its option as the next word or after \"=\"; -- ends the options.\n"
    "\n"
    "Exit status: 0 when written, 1 when --fail-on found something, 2 for a bad\n"
    "option, 3 when a report cannot be read or used or an output cannot be\n"
    "written.\n";

// Compares the help text byte for byte, both where it is asked for and where it follows a usage
// error, so a change to the program's help has to be made in kHelp as well. Help that was asked
// for goes to standard output with status 0, help after an error to standard error with status 2.
TEST(ReportProgramTest, HelpAndUsage) {
  for (const char* help : {"--help", "-h", "-help"}) {
    const RunOutcome run = RunReport({help});
    EXPECT_EQ(run.ExitStatus, 0) << help;
    EXPECT_EQ(run.Stdout, kHelp) << help;
    EXPECT_EQ(run.Stderr, "") << help;
  }
  // FirstLine is the message alone; the loop appends the help text to get the whole of standard
  // error.
  struct Row {
    std::vector<std::string> Args;
    std::string FirstLine;
  };
  // The three cases are no file, an unknown option and two files. --html is unknown although html
  // is a format, since that name is accepted as a value of --format.
  const std::vector<Row> rows = {
      {{}, "sitegauge-report: no input file (give - to read standard input)\n"},
      {{"--html", "r.json"}, "sitegauge-report: unknown option --html\n"},
      {{"a.json", "b.json"}, "sitegauge-report: more than one input file: a.json and b.json\n"},
  };
  for (const Row& row : rows) {
    const RunOutcome run = RunReport(row.Args);
    EXPECT_EQ(run.ExitStatus, 2);
    // Standard output stays empty on a usage error, so a caller who redirects it to a file does
    // not get help text in place of a page.
    EXPECT_EQ(run.Stdout, "");
    EXPECT_EQ(run.Stderr, row.FirstLine + std::string(kHelp));
  }
}

// Serves the sample site and audits it anew for each test, keeping the JSON in json_ for the test
// to pass on as a file, as standard input or cut short. The server is a member, so its origin can
// still be asked for when the output is compared.
class SampleReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto err = server_.Start(SITEGAUGE_SAMPLE_SITE);
    // GoogleTest skips the test body after a fatal failure in SetUp, so no test runs on an empty
    // json_ left by a failed start or audit.
    ASSERT_FALSE(err) << err->Message;
    const RunOutcome audit = AuditAsJson(server_.Origin() + "/");
    ASSERT_EQ(audit.ExitStatus, 0) << audit.Stderr;
    json_ = audit.Stdout;
  }

  sample::SampleServer server_;
  std::string json_;
};

TEST_F(SampleReportTest, TextListsTheBrokenLinksAndTheDifferences) {
  // TERM=xterm would permit colour, yet the expected text has no escape sequences: colour also
  // needs a terminal as standard output.
  const RunOutcome run = RunReport({"--text", "-"}, json_, {"TERM=xterm"});
  EXPECT_EQ(run.ExitStatus, 0) << run.Stderr;
  EXPECT_EQ(run.Stderr, "");
  const std::string& o = server_.Origin();
  // As the README's jq line finds them, and the two differences.
  // The site's own links as paths.
  const std::size_t list = run.Stdout.find("\nFailing links on this site (3)\n");
  ASSERT_NE(list, std::string::npos) << run.Stdout;
  // Compares everything from this heading to the end of the output, so an additional finding or
  // section after it fails the test too.
  EXPECT_EQ(run.Stdout.substr(list),
            "\nFailing links on this site (3)\n"
            "  404  /docs/guides/webhooks\n"
            "       linked from /docs/guides/alerting\n"
            "  404  /downloads/march-incident-timeline.pdf\n"
            "       linked from /blog/2023/postmortem-march-outage\n"
            "  404  /press/lanternfish-press-kit.zip\n"
            "       linked from /about/press\n"
            "\n"
            "Missing in sitemap (1)\n"
            "  /careers/support-engineer\n"
            "\n"
            "In sitemap not crawled (1)\n"
            "  /docs/legacy/migrating-from-v1\n");
  // The target is printed with its full origin, unlike the paths in the lists. The numbers agree
  // with those lists: 41 crawled and 41 in the sitemap, with one URL missing on each side, leave
  // 40 in both.
  EXPECT_TRUE(run.Stdout.starts_with("Target: " + o +
                                     "/\n\nCrawled URLs: 41\nSitemap URLs: 41\n"
                                     "Links checked: 46\nBroken links: 3\n"))
      << run.Stdout;
}

// The two pages must be equal to the byte, so nothing that depends on how the report was read,
// such as the name of its file, may appear in the page.
TEST_F(SampleReportTest, PageFromAFileAndFromStandardInputAlike) {
  ScratchDir dir;
  const std::string file = dir.Write("report.json", json_);
  const RunOutcome fromFile = RunReport({file});
  const RunOutcome fromStdin = RunReport({"-"}, json_);
  EXPECT_EQ(fromFile.ExitStatus, 0) << fromFile.Stderr;
  EXPECT_EQ(fromStdin.ExitStatus, 0) << fromStdin.Stderr;
  EXPECT_EQ(fromFile.Stdout, fromStdin.Stdout);
  EXPECT_TRUE(fromFile.Stdout.starts_with("<!DOCTYPE html>"));
  // The page holds the broken link's full URL, where the text format shortens it to a path.
  EXPECT_NE(fromFile.Stdout.find(server_.Origin() + "/docs/guides/webhooks"), std::string::npos);
}

TEST_F(SampleReportTest, ACutShortReportGetsOneLineAndNoPage) {
  // Cuts the report at a third, three bytes before its end, and to nothing. For 9000 bytes that
  // keeps 3000, 8997 and 0, so the reader meets the end early, almost at the close and at once.
  for (const std::size_t keep : {json_.size() / 3, json_.size() - 3, std::size_t{0}}) {
    const RunOutcome run = RunReport({"-"}, json_.substr(0, keep));
    EXPECT_EQ(run.ExitStatus, 3) << keep;  // unreadable, not a finding
    // No part of a page may be written before the whole report has been read.
    EXPECT_EQ(run.Stdout, "") << keep;
    EXPECT_TRUE(run.Stderr.starts_with("sitegauge-report: standard input:")) << run.Stderr;
    EXPECT_NE(run.Stderr.find("ends"), std::string::npos) << run.Stderr;
    // The first line break has to be the last character, which makes the message exactly one line.
    // An empty message would pass this comparison as well, because both sides would then be npos,
    // so the checks on its text above are needed too.
    EXPECT_EQ(run.Stderr.find('\n'), run.Stderr.size() - 1) << "one line: " << run.Stderr;
  }
}

}  // namespace
}  // namespace sitegauge::viewer::testing
