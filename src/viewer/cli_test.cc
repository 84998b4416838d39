/*
 * Checks the report viewer's command line at three levels. Two tables and one single case hand
 * argument lists to ParseArgs and compare the options or the failure message, another table puts
 * made-up environments to UseColour, and the fixture tests run the program and compare exit
 * status, standard output and standard error. ParseArgs opens no files, so names such as r.json
 * need not exist in the parsing tests, while the run tests first write the reports they read.
 * Messages are compared in full, so a change of wording in the parser must be repeated here.
 */
#include "viewer/cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/report_testing.h"
#include "testing/viewer_run.h"

namespace sitegauge::viewer {
namespace {

// The order of arguments matters as much as their spelling: "--help --bogus" is a plain help
// request because parsing stops at --help, while "report.json -x --help" fails at -x and leaves
// Help false. After "--" even "--text" and "-h" are file names.
TEST(CliTest, ParsesTheCommandLine) {
  struct Row {
    std::vector<std::string> Args;
    bool Help;
    bool Text;
    // Compared only in rows that expect neither help nor a failure; the others leave it empty.
    std::string File;
    std::string Failure;
  };
  const Row rows[] = {
      {{"report.json"}, false, false, "report.json", ""},
      {{"--text", "report.json"}, false, true, "report.json", ""},
      {{"report.json", "--text"}, false, true, "report.json", ""},
      {{"-text", "-"}, false, true, "-", ""},
      {{"--", "--text"}, false, false, "--text", ""},
      {{"--text", "--", "-h"}, false, true, "-h", ""},
      {{"-h"}, true, false, "", ""},
      {{"--help", "--bogus"}, true, false, "", ""},
      {{"-help"}, true, false, "", ""},
      {{"report.json", "-x", "--help"}, false, false, "", "unknown option -x"},
      {{"---text", "r"}, false, false, "", "unknown option ---text"},
      {{"--text=1", "r"}, false, false, "", "unknown option --text=1"},
      {{}, false, false, "", "no input file (give - to read standard input)"},
      {{"--text"}, false, false, "", "no input file (give - to read standard input)"},
      {{"a.json", "b.json"}, false, false, "", "more than one input file: a.json and b.json"},
  };
  for (const Row& row : rows) {
    // ParseArgs takes the first element for the program's name, so without this one the row's
    // first argument would not be parsed as an argument.
    std::vector<std::string> args = {"sitegauge-report"};
    args.insert(args.end(), row.Args.begin(), row.Args.end());
    const ParsedArgs got = ParseArgs(args);
    // All rows share the expectations below, so the joined arguments tell which row failed.
    std::string label;
    for (const std::string& a : row.Args) label += " " + a;
    EXPECT_EQ(got.Help, row.Help) << label;
    // A parse without a failure compares as the empty text, which lets one line cover both
    // outcomes.
    EXPECT_EQ(got.Failure ? got.Failure->Message : "", row.Failure) << label;
    if (!row.Help && row.Failure.empty()) {
      // Fatal, because the next line indexes Outputs[0], which must not happen on an empty list.
      // It ends the whole test, so later rows are not tried.
      ASSERT_EQ(got.Opts.Outputs.size(), 1U) << label;
      // A false Text only demands some format other than text; that the default is HTML is checked
      // by the first row of the next test.
      EXPECT_EQ(got.Opts.Outputs[0].Form->Form == Format::kText, row.Text) << label;
      EXPECT_EQ(got.Opts.File, row.File) << label;
    }
  }
}

// A value may follow as the next argument or after "=", and a format's value may itself carry a
// file after another "=": "--format=junit=out.xml" is format junit written to out.xml. The failing
// rows cover unknown or missing values, options that need another one, and outputs that would
// collide with each other or overwrite the report or the baseline.
TEST(CliTest, ParsesTheFormatsAndTheCiOptions) {
  struct Row {
    std::vector<std::string> Args;
    // Rows that expect a failure fill this and the next three fields with defaults, which are
    // never compared.
    Format Form;
    bool Broken;  // --fail-on names broken
    bool AllHosts;
    std::string Baseline;
    std::string Failure;
  };
  const Row rows[] = {
      {{"r.json"}, Format::kHtml, false, false, "", ""},
      {{"--format", "markdown", "r.json"}, Format::kMarkdown, false, false, "", ""},
      {{"--format=junit", "r.json"}, Format::kJunit, false, false, "", ""},
      {{"-format", "csv", "r.json"}, Format::kCsv, false, false, "", ""},
      {{"--format", "text", "--text", "r.json"}, Format::kText, false, false, "", ""},
      {{"--fail-on", "broken", "--fail-on-all-hosts", "r.json"}, Format::kHtml, true, true, "", ""},
      {{"r.json", "--fail-on=refused"}, Format::kHtml, false, false, "", ""},
      {{"--baseline", "old.json", "--text", "r.json"}, Format::kText, false, false, "old.json", ""},
      {{"--format", "xml", "r.json"},
       Format::kHtml,
       false,
       false,
       "",
       "unknown format xml (html, text, markdown, junit or csv)"},
      {{"--format", "csv", "--text", "r.json"},
       Format::kHtml,
       false,
       false,
       "",
       "--text and --format csv disagree"},
      {{"--fail-on", "404", "r.json"},
       Format::kHtml,
       false,
       false,
       "",
       "unknown class \"404\" for --fail-on (broken, refused, unverified, sitemap or all)"},
      {{"r.json", "--fail-on"}, Format::kHtml, false, false, "", "--fail-on needs a value"},
      {{"--fail-on-all-hosts", "r.json"},
       Format::kHtml,
       false,
       false,
       "",
       "--fail-on-all-hosts needs --fail-on"},
      {{"--baseline", "-", "--text", "r.json"},
       Format::kHtml,
       false,
       false,
       "",
       "--baseline needs a file"},
      {{"--baseline", "old.json", "r.json"}, Format::kHtml, false, false, "old.json", ""},
      {{"--baseline-any-target", "r.json"},
       Format::kHtml,
       false,
       false,
       "",
       "--baseline-any-target needs --baseline"},
      {{"--format", "pdf=x.pdf", "r.json"},
       Format::kHtml,
       false,
       false,
       "",
       "unknown format pdf (html, text, markdown, junit or csv)"},
      {{"--format", "junit=", "r.json"},
       Format::kHtml,
       false,
       false,
       "",
       "--format junit= needs a file after \"=\""},
      {{"--format", "markdown", "--format", "csv", "r.json"},
       Format::kHtml,
       false,
       false,
       "",
       "--format markdown and --format csv both write to standard output; give one a file "
       "(--format FORMAT=FILE)"},
      {{"--format", "markdown=-", "--text", "r.json"},
       Format::kHtml,
       false,
       false,
       "",
       "--text and --format markdown disagree"},
      {{"--format", "csv=r.json", "r.json"},
       Format::kHtml,
       false,
       false,
       "",
       "--format csv=r.json would write over the report r.json"},
      {{"--baseline", "old.json", "--format", "junit=old.json", "r.json"},
       Format::kHtml,
       false,
       false,
       "",
       "--format junit=old.json would write over the report old.json"},
      {{"--format=junit=out.xml", "--format", "csv=out.xml", "r.json"},
       Format::kHtml,
       false,
       false,
       "",
       "--format junit and --format csv both write to out.xml"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {"sitegauge-report"};
    args.insert(args.end(), row.Args.begin(), row.Args.end());
    const ParsedArgs got = ParseArgs(args);
    std::string label;
    for (const std::string& a : row.Args) label += " " + a;
    EXPECT_EQ(got.Failure ? got.Failure->Message : "", row.Failure) << label;
    if (!row.Failure.empty()) continue;
    // "--format text --text" asks for the same output twice and must still give a single entry.
    ASSERT_EQ(got.Opts.Outputs.size(), 1U) << label;
    EXPECT_EQ(got.Opts.Outputs[0].Form->Name, EntryOf(row.Form).Name) << label;
    // An empty path means standard output.
    EXPECT_EQ(got.Opts.Outputs[0].Path, "") << label;
    // Slot 0 belongs to the class "broken", so "--fail-on=refused" must leave it false.
    EXPECT_EQ(got.Opts.Fail.Classes[0], row.Broken) << label;
    EXPECT_EQ(got.Opts.Fail.AllHosts, row.AllHosts) << label;
    EXPECT_EQ(got.Opts.Baseline, row.Baseline) << label;
  }
  // --version ends the parse as --help does, so the unknown option after it goes unnoticed.
  EXPECT_TRUE(ParseArgs({"sitegauge-report", "--version", "--bogus"}).Version);
}

// Four requests become three outputs, in the order first given: the repeated junit=report.xml is
// dropped, since it names the same format and the same file. Two different formats for one file
// are a failure, as the table above shows.
TEST(CliTest, SeveralFormatsEachToItsPlace) {
  const ParsedArgs got =
      ParseArgs({"sitegauge-report", "--format", "markdown=summary.md", "--format=junit=report.xml",
                 "--text", "--format", "junit=report.xml", "r.json"});
  // The message is evaluated only when the assertion fails, and then Failure holds a value, so the
  // dereference is sound.
  ASSERT_FALSE(got.Failure) << got.Failure->Message;
  std::vector<std::string> places;
  for (const Destination& d : got.Opts.Outputs) {
    places.push_back(std::string(d.Form->Name) + " " + (d.Path.empty() ? "-" : d.Path));
  }
  EXPECT_EQ(places,
            (std::vector<std::string>{"markdown summary.md", "junit report.xml", "text -"}));
}

// An empty NO_COLOR counts as no objection, and so does an unset TERM; only "dumb" rules colour
// out.
TEST(CliTest, ColourNeedsATerminalAndNoObjection) {
  struct Row {
    Environment Env;
    bool Colour;
  };
  const Row rows[] = {
      {{.StdoutIsTerminal = true, .NoColor = std::nullopt, .Term = "xterm-256color"}, true},
      {{.StdoutIsTerminal = true, .NoColor = std::nullopt, .Term = std::nullopt}, true},
      {{.StdoutIsTerminal = false, .NoColor = std::nullopt, .Term = "xterm"}, false},
      {{.StdoutIsTerminal = true, .NoColor = "1", .Term = "xterm"}, false},
      {{.StdoutIsTerminal = true, .NoColor = "", .Term = "xterm"}, true},
      {{.StdoutIsTerminal = true, .NoColor = std::nullopt, .Term = "dumb"}, false},
  };
  for (const Row& row : rows) {
    // Printing "(unset)" keeps a missing variable apart from one set to the empty text.
    EXPECT_EQ(UseColour(row.Env), row.Colour)
        << row.Env.StdoutIsTerminal << " NO_COLOR=" << row.Env.NoColor.value_or("(unset)")
        << " TERM=" << row.Env.Term.value_or("(unset)");
  }
}

using Outcome = testing::ViewerOutcome;
using ReportRunTest = testing::ViewerRunTest;

// The second argument of run is what the program finds on standard input, read here because the
// file is "-". Only the start of the page and of the text is compared, so the rest may change
// without touching this test.
TEST_F(ReportRunTest, WritesThePageOrTheText) {
  const std::string report = write("report.json", testing::SmallSite().Json());
  const Outcome html = run({report});
  EXPECT_EQ(html.Status, 0) << html.Err;
  EXPECT_TRUE(html.Out.starts_with("<!DOCTYPE html>\n"));
  EXPECT_EQ(html.Err, "");
  const Outcome text = run({"--text", "-"}, testing::SmallSite().Json());
  EXPECT_EQ(text.Status, 0) << text.Err;
  EXPECT_TRUE(text.Out.starts_with("Target: https://site/\n\n"));
  const Outcome help = run({"--help"});
  EXPECT_EQ(help.Status, 0);
  EXPECT_EQ(help.Out, Usage());
}

TEST_F(ReportRunTest, ABadInputGetsOneLineAndNoPage) {
  const std::string json = testing::SmallSite().Json();
  // The 101:3 and the field name expected below follow from the exact text of SmallSite and from
  // the 30 bytes cut off, so changing either moves them.
  const std::string cut = write("cut.json", json.substr(0, json.size() - 30));
  struct Row {
    std::vector<std::string> Args;
    std::string Stdin;
    std::string Err;
  };
  const std::vector<Row> rows = {
      {{cut},
       "",
       "sitegauge-report: " + cut +
           ":101:3: in \"inSitemapNotCrawled\": the document ends early\n"},
      {{"-"},
       "{\"target\": 1}",
       "sitegauge-report: standard input:1:12: in \"target\": expected a string, found '1'\n"},
      {{"--text", "-"}, "", "sitegauge-report: standard input:1:1: the document ends early\n"},
      {{dir_ + "/none.json"},
       "",
       "sitegauge-report: " + dir_ + "/none.json: No such file or directory\n"},
      {{dir_}, "", "sitegauge-report: " + dir_ + ": Is a directory\n"},
  };
  for (const Row& row : rows) {
    const Outcome o = run(row.Args, row.Stdin);
    EXPECT_EQ(o.Status, kExitTrouble) << row.Args[0];
    EXPECT_EQ(o.Out, "") << row.Args[0];
    EXPECT_EQ(o.Err, row.Err);
  }
}

// The usage text follows the message on standard error, so a redirected page never receives it.
TEST_F(ReportRunTest, BadUsageExitsTwoWithTheUsage) {
  const Outcome o = run({"--frobnicate", "x.json"});
  EXPECT_EQ(o.Status, kExitUsage);
  EXPECT_EQ(o.Out, "");
  EXPECT_EQ(o.Err, "sitegauge-report: unknown option --frobnicate\n" + std::string(Usage()));
}

// The third argument names what standard output is opened on. Linux's /dev/full refuses every
// write with "No space left on device", and as the report itself is valid, the failure can only
// come from writing.
TEST_F(ReportRunTest, AFailedWriteIsAFailure) {
  const std::string report = write("report.json", testing::SmallSite().Json());
  const Outcome o = run({report}, "", "/dev/full");
  EXPECT_EQ(o.Status, kExitTrouble);
  EXPECT_EQ(o.Err, "sitegauge-report: writing standard output: No space left on device\n");
}

}  // namespace
}  // namespace sitegauge::viewer
