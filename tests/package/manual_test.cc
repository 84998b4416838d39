// The manual pages must say what the programs do: the options that their help
// lists, with the same value types and defaults, and the README's CI-gate command.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "testing/run_binary.h"

namespace sitegauge {
namespace {

struct OptionEntry {
  std::string Name;     // without its dash
  std::string Type;     // the usage listing's type word; empty for a boolean
  std::string Default;  // as the listing writes it (10, 10s, "text"); empty when it shows none
};

std::string describe(const std::vector<OptionEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    out += "  -" + e.Name + (e.Type.empty() ? "" : " " + e.Type) +
           (e.Default.empty() ? "" : "  default " + e.Default) + "\n";
  }
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Entries of "  -name[ type]" followed by "    \tusage[ (default X)]".
std::vector<OptionEntry> fromUsage(std::string_view listing) {
  std::vector<OptionEntry> entries;
  for (const auto& line : linesOf(listing)) {
    if (line.starts_with("  -")) {
      const std::string head = line.substr(3);
      const auto blank = head.find(' ');
      entries.push_back({.Name = head.substr(0, blank),
                         .Type = blank == std::string::npos ? "" : head.substr(blank + 1),
                         .Default = ""});
    } else if (line.starts_with("    \t") && !entries.empty()) {
      constexpr std::string_view kOpen = " (default ";
      const auto open = line.rfind(kOpen);
      if (open != std::string::npos && line.ends_with(")")) {
        entries.back().Default =
            line.substr(open + kOpen.size(), line.size() - open - kOpen.size() - 1);
      }
    }
  }
  return entries;
}

// The listing leaves out a default that is its kind's zero value; the manual
// names every default, so such a one must not count as a difference.
bool isZeroValue(const OptionEntry& e) {
  if (e.Type.empty()) return e.Default == "false";
  if (e.Type == "int") return e.Default == "0";
  if (e.Type == "duration") return e.Default == "0s";
  return e.Default == "\"\"";
}

// The OPTIONS section of the scdoc source: an entry opens with "*-name*" or
// "*-name* _type_" on a line of its own, and a "Default: X" line in its
// indented text names the default. "*-h*, *-help*" is no entry of the listing.
std::vector<OptionEntry> fromManual(std::string_view source) {
  std::vector<OptionEntry> entries;
  bool inOptions = false;
  for (const auto& line : linesOf(source)) {
    if (line.starts_with("# ")) {
      inOptions = line == "# OPTIONS";
      continue;
    }
    if (!inOptions) continue;
    if (line.starts_with("*-")) {
      const auto close = line.find('*', 2);
      if (close == std::string::npos) continue;
      std::string rest = line.substr(close + 1);
      if (rest.starts_with(",")) continue;  // a pair of names: the help request
      OptionEntry e{.Name = line.substr(2, close - 2), .Type = "", .Default = ""};
      if (rest.starts_with(" _") && rest.ends_with("_")) e.Type = rest.substr(2, rest.size() - 3);
      entries.push_back(e);
    } else if (line.starts_with("\tDefault: ") && !entries.empty()) {
      entries.back().Default = line.substr(std::string_view("\tDefault: ").size());
      if (isZeroValue(entries.back())) entries.back().Default.clear();
    }
  }
  return entries;
}

// scdoc reads a backslash as "take the next character as it is".
std::string unescape(std::string_view source) {
  std::string out;
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '\\' && i + 1 < source.size()) ++i;
    out += source[i];
  }
  return out;
}

// Each entry's option names as written, one entry a line, sorted: "-h, --help".
// From a help text: the lines "  -name[, -name]  what it does".
std::string helpEntries(std::string_view help) {
  std::vector<std::string> entries;
  for (const auto& line : linesOf(help)) {
    if (!line.starts_with("  -")) continue;
    // The names alone: "--format FORMAT" is the entry of --format.
    std::string_view names = std::string_view(line).substr(2, line.find("  ", 2) - 2);
    std::string entry;
    while (!names.empty()) {
      const auto comma = names.find(", ");
      const std::string_view name = names.substr(0, comma);
      if (!entry.empty()) entry += ", ";
      entry += name.substr(0, name.find_first_of(" ="));
      names = comma == std::string_view::npos ? "" : names.substr(comma + 2);
    }
    entries.push_back(entry);
  }
  std::ranges::sort(entries);
  std::string out;
  for (const auto& e : entries) out += e + "\n";
  return out;
}

// From the OPTIONS section of a page: the lines "*-name*[, *-name*]...".
std::string manualEntries(std::string_view source) {
  std::vector<std::string> entries;
  bool inOptions = false;
  for (const auto& line : linesOf(source)) {
    if (line.starts_with("# ")) inOptions = line == "# OPTIONS";
    if (!inOptions || !line.starts_with("*-")) continue;
    std::string names;
    for (std::size_t open = 0; (open = line.find("*-", open)) != std::string::npos;) {
      const auto close = line.find('*', open + 1);
      if (close == std::string::npos) break;
      names += (names.empty() ? "" : ", ") + line.substr(open + 1, close - open - 1);
      open = close + 1;
    }
    entries.push_back(names);
  }
  std::ranges::sort(entries);
  std::string out;
  for (const auto& e : entries) out += e + "\n";
  return out;
}

TEST(ManualTest, ListsTheOptionsOfTheUsageListing) {
  const std::string source = readFile(SITEGAUGE_MANUAL_DIR "/sitegauge.1.scd");
  ASSERT_FALSE(source.empty()) << "cannot read sitegauge.1.scd";
  const auto run = testing::RunBinary({"-h"}, std::chrono::seconds(10), "sitegauge");
  ASSERT_EQ(run.ExitStatus, 0);
  const auto listed = fromUsage(run.Stderr);
  ASSERT_EQ(listed.size(), 8u) << "the usage listing has changed its form:\n" << run.Stderr;
  // As text, so a mismatch shows both lists in full.
  EXPECT_EQ(describe(fromManual(source)), describe(listed))
      << "sitegauge.1.scd (first) differs from sitegauge -h (second)";
}

// The reader of the comparison above: a manual that drifts in the ways it
// watches for must show as a difference.
TEST(ManualTest, ReadsEntriesTheWayTheManualWritesThem) {
  const std::string manual =
      "# OPTIONS\n\nText *-quiet* in a paragraph.\n\n"
      "*-max-depth* _int_\n\tHow deep.\n\n\tDefault: 2\n\n"
      "*-quiet*\n\tQuiet.\n\n\tDefault: false\n\n"
      "*-target* _string_\n\tRequired.\n\n"
      "*-h*, *-help*\n\tHelp.\n\n"
      "# EXIT STATUS\n\n*-late*\n\tNot an option.\n";
  const std::vector<OptionEntry> want = {
      {.Name = "max-depth", .Type = "int", .Default = "2"},
      {.Name = "quiet", .Type = "", .Default = ""},
      {.Name = "target", .Type = "string", .Default = ""},
  };
  EXPECT_EQ(describe(fromManual(manual)), describe(want));
  const std::string listing =
      "Usage of sitegauge:\n  -max-depth int\n    \tHow deep (0=start only) (default 2)\n"
      "  -quiet\n    \tQuiet\n  -target string\n    \tTarget (e.g., https://example.com)\n";
  EXPECT_EQ(describe(fromUsage(listing)), describe(want));

  const std::string help =
      "Usage: x [--text] FILE\n  --text      plain text; coloured\n              unless -x\n"
      "  --format FORMAT\n              html or text\n"
      "  -h, --help  print this help\n\nOptions take -- too.\n";
  EXPECT_EQ(helpEntries(help), "--format\n--text\n-h, --help\n");
  EXPECT_EQ(manualEntries("# OPTIONS\n\n*-h*, *--help*\n\tHelp.\n\n*--text*\n\tPlain.\n"),
            "--text\n-h, --help\n");
}

TEST(ManualTest, ReportPageListsTheOptionsOfItsHelp) {
#ifndef SITEGAUGE_REPORT_BINARY
  GTEST_SKIP() << "sitegauge-report is not built";
#else
  const std::string source = readFile(SITEGAUGE_MANUAL_DIR "/sitegauge-report.1.scd");
  ASSERT_FALSE(source.empty()) << "cannot read sitegauge-report.1.scd";
  const auto run = testing::RunProgram(SITEGAUGE_REPORT_BINARY, {"--help"},
                                       std::chrono::seconds(10), "sitegauge-report");
  ASSERT_EQ(run.ExitStatus, 0) << run.Stderr;
  const std::string listed = helpEntries(run.Stdout);
  ASSERT_FALSE(listed.empty()) << "the help text has changed its form:\n" << run.Stdout;
  EXPECT_EQ(manualEntries(source), listed)
      << "sitegauge-report.1.scd (first) differs from sitegauge-report --help (second)";
#endif
}

TEST(ManualTest, ShowsTheReadmeCiGateCommand) {
  const std::string readme = readFile(SITEGAUGE_README);
  const auto start = readme.find("jq -r ");
  ASSERT_NE(start, std::string::npos) << "README.md shows no jq command";
  const auto end = readme.find("report.json\n", start);
  ASSERT_NE(end, std::string::npos);
  const std::string command =
      readme.substr(start, end + std::string_view("report.json").size() - start);
  const std::string manual = unescape(readFile(SITEGAUGE_MANUAL_DIR "/sitegauge.1.scd"));
  EXPECT_NE(manual.find(command), std::string::npos) << "sitegauge.1.scd lacks:\n" << command;
}

}  // namespace
}  // namespace sitegauge
