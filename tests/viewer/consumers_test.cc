// Every format of sitegauge-report over the same reports (the sample site's,
// a site with the owner's own failures and a template link, and one full of
// hostile texts), each read back by the program that consumes it: cmark-gfm
// for the Markdown, Python's xml parser and junitparser for the JUnit XML,
// Python's csv for the CSV. Then the verdict of each --fail-on and
// --baseline across two audits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "report_pages.h"
#include "sample/site_server.h"
#include "testing/report_testing.h"

namespace sitegauge::viewer::testing {
namespace {

// Runs sitegauge-report over built and freshly audited reports and checks that the programs which
// take its output accept it, and that its exit statuses and messages match the findings. The names
// below drive it: the fixture's helper writes one file per format, named by the format alone, and
// the Python script opens those same names in the directory it is given. A format added here is
// thus written and compared, but read back by a consumer once the script handles it too. The other
// tests call the program directly and compare exact texts.
const std::vector<std::string> kFormats = {"html", "text", "markdown", "junit", "csv"};

// Texts that mean something to one consumer or another: a character XML
// cannot hold, a spreadsheet formula, a line break, quotes and markup.
Report hostileTexts() {
  // Starting from the owner's site keeps ordinary findings beside the odd ones, so a format has to
  // cope with both in one report.
  Report r = OwnerSite();
  // Each text aims at a different consumer: U+FFFE is outside the characters XML 1.0 allows, a
  // leading = or @ starts a spreadsheet formula, and the line feed, carriage return and quotes
  // could break a table row, a CSV record or an attribute.
  const std::vector<std::string> urls = {
      "https://site/\xEF\xBF\xBE-nonchar",
      "=cmd|' /C calc'!A0",
      "https://site/line\nbreak\r\"q\"",
      "@SUM(1+1)*cmd|' /C calc'!A0",
  };
  for (const std::string& url : urls) {
    // The status and the outlink belong together. The 404 makes the URL a broken link, and the
    // outlink names a page that holds it, which the CSV needs for its row per broken link and
    // page.
    r.Statuses.push_back({.Url = url, .Code = 404, .Err = ""});
    r.Outlinks["https://site/d"].push_back(url);
  }
  // Code 0 with an error text stands for a request that got no response, so here the odd
  // characters arrive through the cause instead of the URL: U+FFFF, the control byte 0x01, a tab
  // and quotes.
  r.Statuses.push_back({.Url = "https://site/header",
                        .Code = 0,
                        .Err = "Get \"https://site/header\": net/http: invalid header "
                               "\"X-\xEF\xBF\xBF\x01\": =HYPERLINK(\"x\")\t-1"});
  r.Outlinks["https://site/e"].push_back("https://site/header");
  // A page whose name is a formula links to a broken link.
  r.Outlinks["-2+3"] = {"https://site/a1"};
  return r;
}

// Reads back a directory of outputs named by their format; prints nothing
// and exits 0 when every consumer takes its file.
constexpr char kConsumers[] = R"(
import csv, subprocess, sys, xml.etree.ElementTree as ET
from junitparser import JUnitXml
d = sys.argv[1]
problems = []
# JUnit: well-formed XML, only the attributes the Jenkins schema
# (junit-10.xsd) allows on <testsuites>, at least one case, counts that
# add up, and junitparser reads it.
root = ET.parse(d + '/junit').getroot()
allowed = {'name', 'time', 'tests', 'failures', 'disabled', 'errors'}
if root.tag != 'testsuites': problems.append('root ' + root.tag)
if set(root.attrib) - allowed: problems.append('testsuites has ' + str(set(root.attrib) - allowed))
cases = root.findall('./testsuite/testcase')
if not cases: problems.append('no test case')
if int(root.get('tests')) != len(cases): problems.append('tests= is not the cases')
if int(root.get('failures')) != len(root.findall('./testsuite/testcase/failure')):
  problems.append('failures= is not the failures')
if not cases[0].get('name').startswith('audit of '): problems.append('first case ' + cases[0].get('name'))
if sum(s.tests for s in JUnitXml.fromfile(d + '/junit')) != len(cases): problems.append('junitparser')
# CSV: strict RFC 4180, every record with the header's fields, no cell a
# spreadsheet would run.
rows = list(csv.reader(open(d + '/csv', newline='', encoding='utf-8'), strict=True))
for r in rows:
  if len(r) != len(rows[0]): problems.append('record of %d fields' % len(r))
  for cell in r:
    if cell[:1] in ('=', '+', '-', '@', '\t', '\r'): problems.append('formula cell ' + repr(cell))
# Markdown: GitHub's renderer takes it, and it holds no raw control byte.
md = open(d + '/markdown', encoding='utf-8').read()
out = subprocess.run(['/usr/bin/cmark-gfm', '-e', 'table'], input=md, capture_output=True,
                     text=True, timeout=30)
if out.returncode != 0 or '<table>' not in out.stdout: problems.append('cmark-gfm')
for name in ('markdown', 'text'):
  text = open(d + '/' + name, encoding='utf-8').read()
  bad = [c for c in text if (ord(c) < 32 and c != '\n') or ord(c) == 127]
  if bad: problems.append(name + ' has ' + repr(bad[:3]))
html = open(d + '/html', encoding='utf-8').read()
if not html.startswith('<!DOCTYPE html>'): problems.append('html')
print('\n'.join(problems))
sys.exit(1 if problems else 0)
)";

// GoogleTest builds a new fixture for each test, so each starts with its own scratch directory.
// Inside one test the label passed to the helper names both the JSON file and the output
// directory, so two calls need different labels or the second overwrites the first.
class ConsumersTest : public ::testing::Test {
 protected:
  // Writes every format from one read; each file is what the format alone
  // writes to standard output.
  void expectEveryFormatReadBack(const std::string& label, const std::string& json,
                                 const std::vector<std::string>& extra = {}) {
    // Adds the label to the failures reported below, which would otherwise look alike for each
    // report the helper is called with.
    SCOPED_TRACE(label);
    const std::string report = dir_.Write(label + ".json", json);
    const std::string out = dir_.Path() + "/" + label;
    // The shell command wraps the path in single quotes, so a label must not hold one itself. A
    // failed ASSERT here leaves this helper but not the test that called it, which goes on with
    // its next report.
    ASSERT_EQ(std::system(("mkdir -p '" + out + "'").c_str()), 0);
    std::vector<std::string> args = extra;
    // Adds one pair per format, such as --format csv=DIR/csv, so a single run writes all five
    // files from one reading of the report. The extra options come first and the report file last.
    for (const std::string& f : kFormats)
      args.insert(args.end(), {"--format", f + "=" + out + "/" + f});
    args.push_back(report);
    const RunOutcome all = RunReport(args);
    // Status 0 is required, so the extra options must not hold a --fail-on that finds something:
    // its status 1 would end the check here, before any file is compared.
    ASSERT_EQ(all.ExitStatus, 0) << all.Stderr;
    // With a file given for each format, nothing is left for standard output.
    EXPECT_EQ(all.Stdout, "");
    // Runs the program once more per format, without a file, and compares the bytes. This shows
    // that writing several formats together does not let one change another.
    for (const std::string& f : kFormats) {
      std::vector<std::string> one = extra;
      one.insert(one.end(), {"--format", f, report});
      const RunOutcome alone = RunReport(one);
      ASSERT_EQ(alone.ExitStatus, 0) << f << ": " << alone.Stderr;
      // Binary mode keeps the bytes as written, such as the carriage returns that end CSV records.
      std::ifstream in(out + "/" + f, std::ios::binary);
      // The extra parentheses around the first iterator keep this from being parsed as a function
      // declaration. The empty braces are the end-of-stream iterator.
      const std::string written((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(written, alone.Stdout) << f;
    }
    // The script prints the problems it collects to standard output, while an exception, such as a
    // parse error in the XML, ends it with a traceback on standard error. Both are shown on
    // failure for that reason.
    const RunOutcome read = RunPython(kConsumers, {out});
    EXPECT_EQ(read.ExitStatus, 0) << read.Stdout << read.Stderr;
  }

  ScratchDir dir_;
};

// Feeds the helper four reports: one from a real audit of the served sample site and three built
// in memory, so that the tool's own JSON and the hand-made kind are both covered.
TEST_F(ConsumersTest, EveryFormatOfEveryReportReadsBack) {
  sample::SampleServer server;
  auto err = server.Start(SITEGAUGE_SAMPLE_SITE);
  ASSERT_FALSE(err) << err->Message;
  const RunOutcome audit = AuditAsJson(server.Origin() + "/");
  ASSERT_EQ(audit.ExitStatus, 0) << audit.Stderr;
  expectEveryFormatReadBack("sample", audit.Stdout);
  expectEveryFormatReadBack("owner", OwnerSite().Json());
  expectEveryFormatReadBack("hostile", hostileTexts().Json());
  // A clean site still gives JUnit a case and CSV its header.
  Report clean;
  // The page has to appear in all three fields: crawled, answered with 200 and listed in the
  // sitemap. Leaving it out of Crawled or Sitemap would make a sitemap difference, and the report
  // would no longer be without findings.
  clean.Crawled = {"https://site/"};
  clean.Statuses = {{.Url = "https://site/", .Code = 200, .Err = ""}};
  clean.Sitemap = {"https://site/"};
  expectEveryFormatReadBack("clean", clean.Json());
}

// Complements the read-back by looking at the raw output: a consumer may accept a file whose text
// has been changed in the wrong way, so the exact escaped forms are compared here.
TEST_F(ConsumersTest, HostileTextsAreDisarmedInEveryFormat) {
  const std::string report = dir_.Write("hostile.json", hostileTexts().Json());
  const auto format = [&](const std::string& f) {
    const RunOutcome o = RunReport({"--format", f, report});
    EXPECT_EQ(o.ExitStatus, 0) << f << ": " << o.Stderr;
    return o.Stdout;
  };
  const std::string nonchar = "\xEF\xBF\xBE";
  const std::string csv = format("csv");
  // An apostrophe goes before the formula, so =cmd becomes '=cmd and a spreadsheet takes the cell
  // as text. The quotes and commas in the searched text show that this is the whole cell.
  EXPECT_NE(csv.find(",\"'=cmd|' /C calc'!A0\","), std::string::npos) << csv;
  // Here the formula is the linking page, not the broken link. It stands in the source column,
  // followed by the cause and the CRLF that ends the record.
  EXPECT_NE(csv.find(",\"'-2+3\",Not Found\r\n"), std::string::npos) << csv;
  const std::string xml = format("junit");
  // Neither U+FFFE nor U+FFFF may occur in XML 1.0, not even as a character reference, so they
  // have to be gone rather than escaped.
  EXPECT_EQ(xml.find(nonchar), std::string::npos);
  EXPECT_EQ(xml.find("\xEF\xBF\xBF"), std::string::npos);
  // Line feed and carriage return must be written as &#10; and &#13;. An XML parser turns a raw
  // line break inside an attribute into a space, and the name would no longer match the URL.
  EXPECT_NE(xml.find("name=\"https://site/line&#10;break&#13;&quot;q&quot;\""), std::string::npos)
      << xml;
  // A raw break would split the URL over two lines, and in Markdown it would end the table row.
  for (const char* f : {"text", "markdown"}) {
    const std::string out = format(f);
    EXPECT_EQ(out.find('\r'), std::string::npos) << f;
    EXPECT_EQ(out.find("line\nbreak"), std::string::npos) << f;
  }
  const std::string html = format("html");
  EXPECT_EQ(html.find("line\nbreak\r\"q\""), std::string::npos);
}

// Runs each set of options against all five formats and expects the same status and message from
// each, since the verdict depends on the findings and not on what is written.
TEST_F(ConsumersTest, EachFailOnStatesItsVerdict) {
  const std::string report = dir_.Write("owner.json", OwnerSite().Json());
  // Err is the whole of standard error, so an empty one means the program must stay silent.
  struct Row {
    std::vector<std::string> Args;
    int Status;
    std::string Err;
  };
  // The counts come from one report: 5 broken links and 2 sitemap differences on the site, and 4
  // unverified links that count only with --fail-on-all-hosts. A class without findings goes
  // unnamed in the message: the last row asks for all, which includes refused, yet lists three
  // classes.
  const std::vector<Row> rows = {
      {{}, 0, ""},
      {{"--fail-on", "broken"},
       1,
       "sitegauge-report: 5 broken links on this site (--fail-on broken)\n"},
      {{"--fail-on", "refused"}, 0, ""},
      {{"--fail-on", "unverified"}, 0, ""},
      {{"--fail-on", "unverified", "--fail-on-all-hosts"},
       1,
       // No other host answered, so their links are unverified too.
       "sitegauge-report: 4 unverified links on any host (--fail-on unverified "
       "--fail-on-all-hosts)\n"},
      {{"--fail-on", "sitemap"},
       1,
       "sitegauge-report: 2 sitemap differences on this site (--fail-on sitemap)\n"},
      {{"--fail-on", "broken,sitemap"},
       1,
       "sitegauge-report: 5 broken links and 2 sitemap differences on this site (--fail-on "
       "broken,sitemap)\n"},
      {{"--fail-on", "all", "--fail-on-all-hosts"},
       1,
       "sitegauge-report: 5 broken links, 4 unverified links and 2 sitemap differences on any "
       "host (--fail-on all --fail-on-all-hosts)\n"},
  };
  for (const Row& row : rows) {
    std::string label;
    for (const std::string& a : row.Args) label += " " + a;
    for (const std::string& f : kFormats) {
      std::vector<std::string> args = row.Args;
      args.insert(args.end(), {"--format", f, report});
      const RunOutcome o = RunReport(args);
      EXPECT_EQ(o.ExitStatus, row.Status) << label << " " << f;
      EXPECT_EQ(o.Stderr, row.Err) << label << " " << f;
      // The report is written even when the verdict is a failure, so a CI job with status 1 still
      // has its output.
      EXPECT_FALSE(o.Stdout.empty()) << label << " " << f;
      if (f == "markdown") {
        // A verdict in the summary only when one was asked for.
        EXPECT_EQ(o.Stdout.find("**Failing**") != std::string::npos, row.Status == 1) << label;
        // Without --fail-on the summary holds neither word. The first row has status 0 but no
        // arguments, so Passing must be absent, while --fail-on refused also gives 0 and must show
        // it.
        EXPECT_EQ(o.Stdout.find("**Passing**") != std::string::npos,
                  row.Status == 0 && !row.Args.empty())
            << label;
      }
    }
  }
  // The statuses that are not about findings.
  const RunOutcome unreadable = RunReport({"--fail-on", "broken", "-"}, "{\"target\":");
  // JSON cut off after the first key gives 3 and not 1, so a job can tell an unreadable report
  // from one with broken links.
  EXPECT_EQ(unreadable.ExitStatus, 3) << unreadable.Stderr;
  const RunOutcome usage = RunReport({"--fail-on", "nothing", report});
  EXPECT_EQ(usage.ExitStatus, 2) << usage.Stderr;
  const RunOutcome unwritable =
      RunReport({"--fail-on", "broken", "--format", "csv=/nonexistent/dir/x.csv", report});
  // The report does have broken links, but the output that could not be written decides the
  // status: 3 instead of 1, and the file's error is the only message.
  EXPECT_EQ(unwritable.ExitStatus, 3) << unwritable.Stderr;
  EXPECT_EQ(unwritable.Stderr,
            "sitegauge-report: /nonexistent/dir/x.csv: No such file or directory\n");
}

// Derives two audits from the same site, so they share the target that --baseline requires, and
// then edits the second. The expected counts follow from those edits alone.
TEST_F(ConsumersTest, BaselineAcrossTwoAuditsInEveryFormat) {
  Report before = OwnerSite();
  Report after = OwnerSite();
  // Fixed: the 500. New: a 404 on a new page, and the new page itself broken.
  std::erase_if(after.Statuses, [](const Status& s) { return s.Url == "https://site/oops"; });
  // The outlink goes along with the status, so /a no longer links to the URL at all and the later
  // report stays consistent.
  std::erase(after.Outlinks["https://site/a"], "https://site/oops");
  after.Outlinks["https://site/b"].insert(after.Outlinks["https://site/b"].end(),
                                          {"https://site/f", "https://site/later"});
  // Two URLs join the crawled ones, yet the text below counts one new page: /later answers 404 and
  // is listed as the new broken link.
  after.Crawled.push_back("https://site/f");
  after.Crawled.push_back("https://site/later");
  after.Statuses.push_back({.Url = "https://site/f", .Code = 200, .Err = ""});
  after.Statuses.push_back({.Url = "https://site/later", .Code = 404, .Err = ""});
  const std::string old = dir_.Write("before.json", before.Json());
  const std::string now = dir_.Write("after.json", after.Json());

  // Passes the baseline as an extra option, so the helper uses it both in the combined run and in
  // each run of a single format.
  expectEveryFormatReadBack("changes", after.Json(), {"--baseline", old});
  const RunOutcome text = RunReport({"--baseline", old, "--text", now});
  ASSERT_EQ(text.ExitStatus, 0) << text.Stderr;
  EXPECT_NE(text.Stdout.find("New broken links: 1\nFixed broken links: 1\nNew pages: 1\n"),
            std::string::npos)
      << text.Stdout;
  // A new broken link is listed with its status, its class and the page that links to it, here /b,
  // which gained the link above.
  EXPECT_NE(text.Stdout.find("  404 Not Found (broken)  https://site/later\n"
                             "    linked from https://site/b\n"),
            std::string::npos)
      << text.Stdout;
  // The later audit still has 5 broken links (5, less the one fixed, plus the one new), but
  // against the baseline just the new one counts, so the message says 1 and uses the singular.
  const RunOutcome failing = RunReport({"--baseline", old, "--fail-on", "broken", "--format",
                                        "junit=" + dir_.Path() + "/j.xml", now});
  EXPECT_EQ(failing.ExitStatus, 1);
  EXPECT_EQ(failing.Stderr,
            "sitegauge-report: 1 new broken link on this site (--fail-on broken)\n");
  // Without --format: the page, and nothing refused.
  const RunOutcome page = RunReport({"--baseline", old, now});
  // The new broken link does not change the status here, because no --fail-on was given.
  EXPECT_EQ(page.ExitStatus, 0) << page.Stderr;
  EXPECT_TRUE(page.Stdout.starts_with("<!DOCTYPE html>")) << page.Stdout.substr(0, 100);
}

}  // namespace
}  // namespace sitegauge::viewer::testing
