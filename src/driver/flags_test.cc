/*
 * Pins down, row by row, what option reading accepts, stores and refuses, with the exact text of
 * its errors and of the usage listing. A command-line row pairs an argument list with an expected
 * outcome; check builds a ParseResult from that outcome and compares it with the parser's, both
 * turned to text by describe. The value syntaxes also have tables that call their parsers
 * directly, including a round trip from duration to text and back. Successful command-line rows
 * state only what differs from the defaults, so a new default moves both sides together; the usage
 * listing test is where defaults are spelled out.
 */
#include "driver/flags.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace sitegauge::driver {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// One of three outcomes: help, an error message, or options. Build it with the helpers below,
// because check looks at Help first, then at Err, and calls Change only when neither is set.
struct Want {
  std::function<void(Options&)> Change;  // applied to the defaults; outcome is Options
  bool Help = false;
  std::string Err;  // outcome is this message
};

Want opts(std::function<void(Options&)> change) { return {std::move(change), false, ""}; }
Want defaults() {
  // The lambda does nothing but must be there: check calls Change for this outcome, and calling an
  // empty std::function throws.
  return opts([](Options&) {});
}
Want help() { return {nullptr, true, ""}; }
// The message must not be empty, since check takes an empty Err to mean that options are expected
// and would then call the null Change.
Want fails(std::string message) { return {nullptr, false, std::move(message)}; }

struct Case {
  const char* Label;
  // As ParseFlags takes them, without the program name.
  std::vector<std::string> Args;
  Want Expect;
};

// Turns a result into one line, so that a failed comparison prints both sides readably. Options
// are left out once help or an error is set, because those read before the stop may already be
// stored: "-quiet -help" leaves Quiet true, yet has to equal a plain help outcome. An option added
// to Options needs adding here too, or the rows can't notice a wrong value in it.
std::string describe(const ParseResult& r) {
  if (r.Help) return "help";
  if (r.Err) return "error: " + r.Err->Message;
  const Options& o = r.Opts;
  return "target=" + o.Target + " concurrency=" + std::to_string(o.Concurrency) +
         " timeout=" + std::to_string(o.Timeout.count()) +
         "ns max-depth=" + std::to_string(o.MaxDepth) + " user-agent=" + o.UserAgent +
         " same-host-only=" + std::to_string(o.SameHostOnly) + " output=" + o.Output +
         " quiet=" + std::to_string(o.Quiet);
}

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const ParseResult got = ParseFlags(c.Args);
    ParseResult want;
    if (c.Expect.Help) {
      want.Help = true;
    } else if (!c.Expect.Err.empty()) {
      want.Err = Error{c.Expect.Err};
    } else {
      // want.Opts already holds the defaults, so a row also checks that the options it does not
      // mention stayed untouched.
      c.Expect.Change(want.Opts);
    }
    EXPECT_EQ(describe(got), describe(want)) << c.Label;
  }
}

TEST(ParseFlagsTest, Syntax) {
  check({
      {"no arguments", {}, defaults()},
      {"one dash", {"-target", "http://a/"}, opts([](Options& o) { o.Target = "http://a/"; })},
      {"two dashes", {"--target", "http://a/"}, opts([](Options& o) { o.Target = "http://a/"; })},
      {"value after =", {"-target=http://a/?x=1"}, opts([](Options& o) {
         // Only the first "=" splits name from value, so the one in the query string stays part of
         // the URL.
         o.Target = "http://a/?x=1";
       })},
      {"empty value after =", {"-target=", "-quiet"}, opts([](Options& o) { o.Quiet = true; })},
      {"next argument taken even with a dash", {"-user-agent", "-quiet"}, opts([](Options& o) {
         // An option that needs a value takes the next argument whatever it looks like. "-quiet"
         // is used up as the text here, and Quiet itself stays false.
         o.UserAgent = "-quiet";
       })},
      {"empty user agent", {"-user-agent", ""}, opts([](Options& o) { o.UserAgent = ""; })},
      {"later value wins", {"-max-depth", "1", "--max-depth=5"}, opts([](Options& o) {
         // Both values are stored in turn, 1 and then 5, in the same field.
         o.MaxDepth = 5;
       })},
      {"every option",
       {"-target", "t", "-concurrency", "3", "-timeout", "1s", "-max-depth", "-1", "-user-agent",
        "ua", "-same-host-only=false", "-output", "json", "-quiet"},
       opts([](Options& o) {
         o.Target = "t";
         o.Concurrency = 3;
         o.Timeout = seconds(1);
         o.MaxDepth = -1;
         o.UserAgent = "ua";
         // This differs from the default of true, and can only be given with "=", as a boolean
         // never reads the next argument.
         o.SameHostOnly = false;
         o.Output = "json";
         o.Quiet = true;
       })},
      {"output not validated", {"-output", "xml"}, opts([](Options& o) { o.Output = "xml"; })},
      {"-- stops and is dropped", {"--", "-quiet"}, defaults()},
      {"-- after an option", {"-quiet", "--", "-bogus"}, opts([](Options& o) { o.Quiet = true; })},
      {"stops at a non-option", {"http://a/", "-target", "x"}, defaults()},
      {"target word quiet", {"-target", "http://a/", "word", "-quiet"}, opts([](Options& o) {
         // "word" has no leading dash and ends the reading, so the "-quiet" behind it is not seen.
         o.Target = "http://a/";
       })},
      {"stops at a lone dash", {"-", "-quiet"}, defaults()},
      {"bad options after the stop are ignored", {"x", "---y", "-nope"}, defaults()},
      {"bool never takes the next argument",
       {"-same-host-only", "false", "-target", "x"},
       defaults()},
      {"bool alone is true", {"-same-host-only=false", "-same-host-only"}, defaults()},
      {"-h", {"-h"}, help()},
      {"--h", {"--h"}, help()},
      {"-help", {"-help"}, help()},
      {"--help with a value", {"--help=no"}, help()},
      {"-h with an empty value", {"-h="}, help()},
      {"help after options", {"-quiet", "-help", "-bogus"}, help()},
      {"first error wins over a later help",
       {"-bogus", "-h"},
       fails("flag provided but not defined: -bogus")},
      {"undefined", {"-depth", "3"}, fails("flag provided but not defined: -depth")},
      {"undefined with =", {"--depth=3"}, fails("flag provided but not defined: -depth")},
      {"capitalised name", {"-Target", "x"}, fails("flag provided but not defined: -Target")},
      {"capitalised help", {"-Help"}, fails("flag provided but not defined: -Help")},
      {"three dashes", {"---x"}, fails("bad flag syntax: ---x")},
      {"name begins with =", {"-=x"}, fails("bad flag syntax: -=x")},
      {"two dashes then =", {"--=x"}, fails("bad flag syntax: --=x")},
      {"= further in the name", {"-a=b=c"}, fails("flag provided but not defined: -a")},
      {"last option missing its value",
       {"-quiet", "-target"},
       fails("flag needs an argument: -target")},
      {"duration missing its value", {"--timeout"}, fails("flag needs an argument: -timeout")},
      {"bad boolean",
       {"-quiet=yes"},
       fails("invalid boolean value \"yes\" for -quiet: parse error")},
      {"empty boolean", {"-quiet="}, fails("invalid boolean value \"\" for -quiet: parse error")},
      {"bad integer",
       {"-concurrency", "abc"},
       fails("invalid value \"abc\" for flag -concurrency: parse error")},
      {"integer out of range",
       {"-max-depth=9223372036854775808"},
       fails("invalid value \"9223372036854775808\" for flag -max-depth: value out of range")},
      {"duration without unit",
       {"-timeout", "10"},
       fails("invalid value \"10\" for flag -timeout: parse error")},
      {"concurrency 0",
       {"-concurrency", "0"},
       fails("invalid value \"0\" for flag -concurrency: must be at least 1")},
      {"concurrency -1",
       {"-concurrency=-1"},
       fails("invalid value \"-1\" for flag -concurrency: must be at least 1")},
      {"concurrency refused as typed",
       {"-concurrency", "-0x0_1"},
       fails("invalid value \"-0x0_1\" for flag -concurrency: must be at least 1")},
      {"refused concurrency is final",
       {"-concurrency", "0", "-concurrency", "4"},
       fails("invalid value \"0\" for flag -concurrency: must be at least 1")},
      {"max-depth may be negative", {"-max-depth", "-1"}, opts([](Options& o) {
         // The max-depth row of the option table has no refusal function, so any integer that
         // parses is stored, unlike concurrency, where -1 is refused.
         o.MaxDepth = -1;
       })},
      {"concurrency 010 is eight", {"-concurrency", "010"}, opts([](Options& o) {
         // A leading 0 selects base 8, and the digits 1 and 0 then give 1 * 8 + 0 = 8.
         o.Concurrency = 8;
       })},
      {"concurrency 256 is kept", {"-concurrency", "256"}, opts([](Options& o) {
         // The cap itself passes unchanged; together with the next row this fixes the edge at 256.
         o.Concurrency = 256;
       })},
      {"concurrency above 256 runs 256", {"-concurrency", "257"}, opts([](Options& o) {
         // Too many workers is no error: the value is lowered to the cap, min(257, 256) = 256.
         o.Concurrency = 256;
       })},
      {"largest concurrency runs 256", {"-concurrency", "0x7fffffffffffffff"}, opts([](Options& o) {
         // This is INT64_MAX, the largest value ParseInt accepts. One more would fail as out of
         // range before the cap is applied.
         o.Concurrency = 256;
       })},
      {"value quoted with escapes",
       {"-max-depth", "a\"b\\c\n\x01\xff"},
       fails("invalid value \"a\\\"b\\\\c\\n\\x01\\xff\" for flag -max-depth: parse error")},
      {"timeout 0 is no limit", {"-timeout", "0"}, opts([](Options& o) { o.Timeout = {}; })},
  });
}

TEST(ParseFlagsTest, BooleanForms) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    // The option is first set to false because its default is true; otherwise the test would pass
    // even if the second value were ignored.
    const ParseResult r =
        ParseFlags({"-same-host-only=false", std::string("-same-host-only=") + t});
    EXPECT_FALSE(r.Err) << t;
    EXPECT_TRUE(r.Opts.SameHostOnly) << t;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    // The same precaution the other way round: Quiet is false by default, so a bare "-quiet" sets
    // it before the tested form has to clear it.
    const ParseResult r = ParseFlags({"-quiet", std::string("--quiet=") + f});
    EXPECT_FALSE(r.Err) << f;
    EXPECT_FALSE(r.Opts.Quiet) << f;
  }
  for (const char* bad : {"yes", "no", "tRUE", "TRue", "2", " true", "on", "00"}) {
    // An optional tests as false only when it is empty, so this checks that the text was refused,
    // not that it was read as false. Accepting "no" as false would fail here.
    EXPECT_FALSE(ParseBool(bad)) << bad;
  }
}

TEST(ParseIntTest, Table) {
  struct Row {
    const char* In;
    // Compared for accepted rows only. Refused rows write 0, although ParseInt answers the nearest
    // limit along with a range error.
    long long Value;
    const char* Err;  // nullptr: accepted
  };
  // Some refusals are less obvious. "08" is octal by its leading 0, and 8 is no octal digit. "0x"
  // is too short to count as a prefix, so it is read as octal and fails at the x. At the limits, a
  // magnitude of 2^63 is accepted with a minus sign and refused without. In the row of twenty
  // nines and an x, the value after nineteen digits is already past the cutoff of
  // 1844674407370955162, so the twentieth reports the overflow before the x is reached.
  const Row rows[] = {
      {"0", 0, nullptr},
      {"42", 42, nullptr},
      {"+42", 42, nullptr},
      {"-42", -42, nullptr},
      {"010", 8, nullptr},
      {"-010", -8, nullptr},
      {"08", 0, "parse error"},
      {"0o17", 15, nullptr},
      {"0O17", 15, nullptr},
      {"0x1f", 31, nullptr},
      {"0XFF", 255, nullptr},
      {"0xaBc", 2748, nullptr},
      {"0b101", 5, nullptr},
      {"0B11", 3, nullptr},
      {"-0b1", -1, nullptr},
      {"0b2", 0, "parse error"},
      {"0x", 0, "parse error"},
      {"0b", 0, "parse error"},
      {"0xg", 0, "parse error"},
      {"1_000", 1000, nullptr},
      {"1_0_0", 100, nullptr},
      {"0x_1f", 31, nullptr},
      {"0_7", 7, nullptr},
      {"-1_0", -10, nullptr},
      {"_1", 0, "parse error"},
      {"1_", 0, "parse error"},
      {"1__0", 0, "parse error"},
      {"0x1f_", 0, "parse error"},
      {"", 0, "parse error"},
      {"+", 0, "parse error"},
      {"-", 0, "parse error"},
      {"+-1", 0, "parse error"},
      {" 1", 0, "parse error"},
      {"1 ", 0, "parse error"},
      {"1.5", 0, "parse error"},
      {"abc", 0, "parse error"},
      {"٣", 0, "parse error"},
      {"9223372036854775807", LLONG_MAX, nullptr},
      {"-9223372036854775808", LLONG_MIN, nullptr},
      {"0x7fffffffffffffff", LLONG_MAX, nullptr},
      {"-0x8000000000000000", LLONG_MIN, nullptr},
      {"9223372036854775808", 0, "value out of range"},
      {"-9223372036854775809", 0, "value out of range"},
      {"18446744073709551616", 0, "value out of range"},
      {"0x10000000000000000", 0, "value out of range"},
      {"9_223_372_036_854_775_808", 0, "value out of range"},
      // The overflow is met before the bad digit.
      {"99999999999999999999x", 0, "value out of range"},
      {"x99999999999999999999", 0, "parse error"},
  };
  for (const Row& row : rows) {
    const IntResult r = ParseInt(row.In);
    if (row.Err == nullptr) {
      EXPECT_FALSE(r.Err) << row.In << ": " << r.Err.value_or("");
      EXPECT_EQ(r.Value, row.Value) << row.In;
    } else {
      // Should the parser wrongly accept the text, "accepted" takes the place of the missing
      // reason and makes the comparison fail with a readable message.
      EXPECT_EQ(r.Err.value_or("accepted"), row.Err) << row.In;
    }
  }
}

TEST(ParseDurationTest, Table) {
  struct Row {
    const char* In;
    nanoseconds Value;
    bool Ok;
  };
  // Fractions are scaled to the unit and cut to whole nanoseconds: ".5s" is 5 * (1e9 / 10) =
  // 500000000, while the 0.1 ns left over in "1.0000000001s" is dropped. "2562048h" is refused
  // because 2^63 ns holds only 2562047 whole hours. "00" is not the lone 0 that may go without a
  // unit. A unit runs up to the next digit or point, so "1 s" asks for a unit named " s", which is
  // unknown.
  const Row rows[] = {
      {"0", nanoseconds(0), true},
      {"-0", nanoseconds(0), true},
      {"+0", nanoseconds(0), true},
      {"1ns", nanoseconds(1), true},
      {"1us", microseconds(1), true},
      {"1\u00B5s", microseconds(1), true},  // micro sign
      {"1\u03BCs", microseconds(1), true},  // Greek mu
      {"1ms", milliseconds(1), true},
      {"1s", seconds(1), true},
      {"1m", minutes(1), true},
      {"1h", hours(1), true},
      {"500ms", milliseconds(500), true},
      {"1.5s", milliseconds(1500), true},
      {".5s", milliseconds(500), true},
      {"1.s", seconds(1), true},
      {"2m30s", seconds(150), true},
      {"1h2m3s4ms5us6ns", nanoseconds(3723004005006), true},
      {"-1.5h", -minutes(90), true},
      {"+10s", seconds(10), true},
      {"0s", nanoseconds(0), true},
      {"0.000000001s", nanoseconds(1), true},
      {"1.0000000001s", seconds(1), true},
      {"0.1h", minutes(6), true},
      {"9223372036854775807ns", nanoseconds(INT64_MAX), true},
      {"-9223372036854775808ns", nanoseconds(INT64_MIN), true},
      {"9223372036854775808ns", {}, false},
      {"2562048h", {}, false},
      {"99999999999999999999s", {}, false},
      {"10", {}, false},
      {"1.5", {}, false},
      {"00", {}, false},
      {"1s2", {}, false},
      {"", {}, false},
      {"-", {}, false},
      {"s", {}, false},
      {".s", {}, false},
      {"-.s", {}, false},
      {"1S", {}, false},
      {"1sec", {}, false},
      {"1 s", {}, false},
      {" 1s", {}, false},
      {"1d", {}, false},
      {"1\u00B5", {}, false},
      {"--1s", {}, false},
  };
  for (const Row& row : rows) {
    const DurationResult r = ParseDuration(row.In);
    if (row.Ok) {
      EXPECT_FALSE(r.Err) << row.In;
      EXPECT_EQ(r.Value.count(), row.Value.count()) << row.In;
    } else {
      // Durations have a single reason for every refusal; even one that is too large answers
      // "parse error", unlike an integer.
      EXPECT_EQ(r.Err.value_or("accepted"), "parse error") << row.In;
    }
  }
}

// The form a duration default takes in the usage listing; each text must
// also read back to its value, as a default typed on the command line would.
TEST(FormatDurationTest, TableAndReadBack) {
  struct Row {
    nanoseconds In;
    const char* Want;
  };
  // The rows sit on both sides of each change of unit: 999 and 1000 ns, 999999999 ns and 1 s, 59
  // and 60 s. From a minute up, smaller units are written even when zero, hence "1m0s" and
  // "1h0m0s". For 4m5.001s the nine fraction digits are 001000000; the trailing zeros are dropped
  // and the leading ones kept. INT64_MIN has a magnitude one above INT64_MAX, which shows in the
  // last digit, 8 against 7.
  const Row rows[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(999), "999ns"},
      {nanoseconds(1000), "1\u00B5s"},
      {nanoseconds(1100), "1.1\u00B5s"},
      {nanoseconds(2'200'000), "2.2ms"},
      {nanoseconds(999'999'999), "999.999999ms"},
      {seconds(1), "1s"},
      {seconds(10), "10s"},
      {milliseconds(3300), "3.3s"},
      {seconds(59), "59s"},
      {seconds(60), "1m0s"},
      {minutes(4) + seconds(5), "4m5s"},
      {minutes(4) + milliseconds(5001), "4m5.001s"},
      {minutes(8) + nanoseconds(1), "8m0.000000001s"},
      {hours(1), "1h0m0s"},
      {hours(5) + minutes(6) + milliseconds(7001), "5h6m7.001s"},
      {-milliseconds(1500), "-1.5s"},
      {-nanoseconds(1), "-1ns"},
      {nanoseconds(INT64_MAX), "2562047h47m16.854775807s"},
      {nanoseconds(INT64_MIN), "-2562047h47m16.854775808s"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(FormatDuration(row.In), row.Want) << row.In.count() << "ns";
    const DurationResult back = ParseDuration(row.Want);
    EXPECT_FALSE(back.Err) << row.Want;
    // Holds at the extremes as well: the hours, minutes and seconds of the last row add up to
    // exactly 2^63 ns, which ParseDuration allows only for a negative value.
    EXPECT_EQ(back.Value.count(), row.In.count()) << row.Want;
  }
}

// The one copy of the listing in the tests: the whole-binary tests compare
// what the binary prints with Usage().
TEST(UsageTest, FullListing) {
  // Options come sorted by name, not in table order, and the program name is printed as given. A
  // default appears only when it is not the zero value, so target and quiet show none. Text
  // defaults are quoted, and booleans have no type word after the name. Each usage text is
  // indented by four spaces and a tab, so an editor that converts tabs would break the comparison.
  EXPECT_EQ(Usage("./x/sg"),
            "Usage of ./x/sg:\n"
            "  -concurrency int\n"
            "    \tNumber of concurrent workers (default 10)\n"
            "  -max-depth int\n"
            "    \tMaximum crawl depth (0=crawl only the start page) (default 2)\n"
            "  -output string\n"
            "    \tOutput format: text|json (default \"text\")\n"
            "  -quiet\n"
            "    \tSuppress progress output\n"
            "  -same-host-only\n"
            "    \tLimit crawl to the same host as target (default true)\n"
            "  -target string\n"
            "    \tTarget site URL (e.g., https://example.com)\n"
            "  -timeout duration\n"
            "    \tHTTP timeout per request (default 10s)\n"
            "  -user-agent string\n"
            "    \tUser-Agent header value (default \"sitegauge/1.0\")\n");
}

}  // namespace
}  // namespace sitegauge::driver
