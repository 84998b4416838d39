// Whole runs of the binary that end while reading the options or checking the
// target: exact standard error, empty standard output, exit status.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "driver/flags.h"
#include "testing/run_binary.h"

namespace sitegauge {
namespace {

using testing::RunBinary;
using testing::RunOutcome;
// The listing itself is pinned byte for byte by the parser's tests; here the
// binary must print the one the parser builds, after the right message.
using driver::Usage;

constexpr std::chrono::seconds kLimit{20};

struct Case {
  const char* Label;
  std::vector<std::string> Args;
  std::string Stderr;  // before the usage listing
  int Exit;
};

TEST(CommandLineTest, EndsBeforeTheRun) {
  const std::string required = "-target is required\n";
  const Case cases[] = {
      {"no arguments", {}, required, 2},
      {"blank target", {"-target", " \t\n\u3000"}, required, 2},
      {"empty target after =", {"-target="}, required, 2},
      {"URL before -target",
       {"http://127.0.0.1:1/", "-target", "http://127.0.0.1:1/"},
       required,
       2},
      {"bool then a separate false",
       {"-same-host-only", "false", "-target", "http://x/"},
       required,
       2},
      {"-h", {"-h"}, "", 0},
      {"--help", {"--help"}, "", 0},
      {"-help with a value", {"-help=1"}, "", 0},
      {"--h with a value", {"--h=x", "-bogus"}, "", 0},
      {"undefined option", {"-depth", "3"}, "flag provided but not defined: -depth\n", 2},
      {"capitalised name", {"-Quiet"}, "flag provided but not defined: -Quiet\n", 2},
      {"bad syntax", {"---target", "x"}, "bad flag syntax: ---target\n", 2},
      {"bad integer",
       {"-concurrency", "abc"},
       "invalid value \"abc\" for flag -concurrency: parse error\n",
       2},
      {"duration without unit",
       {"-timeout", "10"},
       "invalid value \"10\" for flag -timeout: parse error\n",
       2},
      {"bad boolean", {"-quiet=yes"}, "invalid boolean value \"yes\" for -quiet: parse error\n", 2},
      {"missing value", {"-target"}, "flag needs an argument: -target\n", 2},
      {"concurrency 0",
       {"-target", "http://x/", "-concurrency", "0"},
       "invalid value \"0\" for flag -concurrency: must be at least 1\n",
       2},
  };
  for (const Case& c : cases) {
    const RunOutcome r = RunBinary(c.Args, kLimit);
    EXPECT_EQ(r.Stderr, c.Stderr + Usage("sitegauge")) << c.Label;
    EXPECT_EQ(r.Stdout, "") << c.Label;
    EXPECT_EQ(r.ExitStatus, c.Exit) << c.Label;
  }
}

TEST(CommandLineTest, UsageNamesTheProgramAsInvoked) {
  for (const std::string program : {"./x/sg", "", "with space/\xff"}) {
    const RunOutcome r = RunBinary({"--help"}, kLimit, program);
    EXPECT_EQ(r.Stderr, Usage(program)) << program;
    EXPECT_EQ(r.ExitStatus, 0) << program;
  }
}

}  // namespace
}  // namespace sitegauge
