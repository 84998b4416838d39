#include "driver/flags.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

namespace sitegauge::driver {
namespace {

enum class Kind { kString, kInt, kDuration, kBool };

struct Flag {
  std::string_view Name;
  driver::Kind Type;
  std::string_view Usage;
  std::string_view Default;  // as the usage listing shows it
};

// In registration order; the usage listing sorts them by name.
constexpr std::array<Flag, 8> kFlags = {{
    {"target", Kind::kString, "Target site URL (e.g., https://example.com)", ""},
    {"concurrency", Kind::kInt, "Number of concurrent workers", "10"},
    {"timeout", Kind::kDuration, "HTTP timeout per request", "10s"},
    {"max-depth", Kind::kInt, "Maximum crawl depth (0=crawl only the start page)", "2"},
    {"user-agent", Kind::kString, "User-Agent header value", "sitegauge/1.0"},
    {"same-host-only", Kind::kBool, "Limit crawl to the same host as target", "true"},
    {"output", Kind::kString, "Output format: text|json", "text"},
    {"quiet", Kind::kBool, "Suppress progress output", "false"},
}};

const Flag* findFlag(std::string_view name) {
  for (const Flag& f : kFlags) {
    if (f.Name == name) return &f;
  }
  return nullptr;
}

std::string_view zeroText(Kind kind) {
  switch (kind) {
    case Kind::kString:
      return "";
    case Kind::kInt:
      return "0";
    case Kind::kDuration:
      return "0s";
    case Kind::kBool:
      return "false";
  }
  return "";
}

std::string_view typeWord(Kind kind) {
  switch (kind) {
    case Kind::kString:
      return "string";
    case Kind::kInt:
      return "int";
    case Kind::kDuration:
      return "duration";
    case Kind::kBool:
      return "";
  }
  return "";
}

// Stores a parsed value; answers the reason when the value is refused.
std::optional<std::string> setValue(Options& o, std::string_view name, std::string_view value) {
  if (name == "target") {
    o.Target = std::string(value);
  } else if (name == "user-agent") {
    o.UserAgent = std::string(value);
  } else if (name == "output") {
    o.Output = std::string(value);
  } else if (name == "concurrency" || name == "max-depth") {
    IntResult r = ParseInt(value);
    if (r.Err) return r.Err;
    // A pool needs a worker: fewer than one is refused here, not raised later.
    if (name == "concurrency" && r.Value < 1) return "must be at least 1";
    (name == "concurrency" ? o.Concurrency : o.MaxDepth) = r.Value;
  } else if (name == "timeout") {
    DurationResult r = ParseDuration(value);
    if (r.Err) return r.Err;
    o.Timeout = r.Value;
  }
  return std::nullopt;
}

void setBool(Options& o, std::string_view name, bool value) {
  (name == "quiet" ? o.Quiet : o.SameHostOnly) = value;
}

// --- Integers ----------------------------------------------------------------

char lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// Underscores may stand only between digits, or between a base prefix and a digit.
bool underscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

constexpr const char* kParseError = "parse error";
constexpr const char* kRangeError = "value out of range";

// The magnitude, without a sign; the base is taken from the prefix.
std::pair<std::uint64_t, const char*> parseUnsigned(std::string_view s) {
  if (s.empty()) return {0, kParseError};
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  const std::uint64_t cutoff = kMax / base + 1;
  bool underscores = false;
  std::uint64_t n = 0;
  for (const char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a') + 10;
    } else {
      return {0, kParseError};
    }
    if (d >= base) return {0, kParseError};
    // An overflow is reported as soon as it happens, before later digits are looked at.
    if (n >= cutoff) return {kMax, kRangeError};
    n *= base;
    const std::uint64_t n1 = n + d;
    if (n1 < n) return {kMax, kRangeError};
    n = n1;
  }
  if (underscores && !underscoreOK(whole)) return {0, kParseError};
  return {n, nullptr};
}

// --- Durations ---------------------------------------------------------------

constexpr std::uint64_t kTwo63 = std::uint64_t{1} << 63;

// Leading decimal digits; fails past 2^63.
bool leadingInt(std::string_view& s, std::uint64_t& x) {
  x = 0;
  std::size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (x > kTwo63 / 10) return false;
    x = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (x > kTwo63) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Leading fraction digits; past 63 bits it stops gaining precision, never fails.
void leadingFraction(std::string_view& s, std::uint64_t& x, double& scale) {
  x = 0;
  scale = 1;
  bool overflow = false;
  std::size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (overflow) continue;
    if (x > (kTwo63 - 1) / 10) {
      overflow = true;
      continue;
    }
    const std::uint64_t y = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (y > kTwo63) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

std::uint64_t unitNanos(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\u00B5s" || u == "\u03BCs") return 1'000;
  if (u == "ms") return 1'000'000;
  if (u == "s") return 1'000'000'000;
  if (u == "m") return 60'000'000'000;
  if (u == "h") return 3'600'000'000'000;
  return 0;
}

}  // namespace

IntResult ParseInt(std::string_view s) {
  if (s.empty()) return {0, kParseError};
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  const auto [un, err] = parseUnsigned(s);
  if (err == kParseError) return {0, kParseError};
  if (!neg && un >= kTwo63) return {INT64_MAX, kRangeError};
  if (neg && un > kTwo63) return {INT64_MIN, kRangeError};
  const auto magnitude = static_cast<std::int64_t>(un & (kTwo63 - 1));
  if (neg) return {un == kTwo63 ? INT64_MIN : -magnitude, std::nullopt};
  return {magnitude, std::nullopt};
}

DurationResult ParseDuration(std::string_view s) {
  const DurationResult bad{std::chrono::nanoseconds(0), kParseError};
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return {};
  if (s.empty()) return bad;
  std::uint64_t d = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return bad;
    std::uint64_t v = 0;
    const std::size_t before = s.size();
    if (!leadingInt(s, v)) return bad;
    const bool pre = s.size() != before;
    std::uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const std::size_t at = s.size();
      leadingFraction(s, f, scale);
      post = s.size() != at;
    }
    if (!pre && !post) return bad;
    std::size_t i = 0;
    while (i < s.size() && s[i] != '.' && !(s[i] >= '0' && s[i] <= '9')) ++i;
    if (i == 0) return bad;  // a number without a unit
    const std::uint64_t unit = unitNanos(s.substr(0, i));
    s.remove_prefix(i);
    if (unit == 0) return bad;
    if (v > kTwo63 / unit) return bad;
    v *= unit;
    if (f > 0) {
      // double keeps fractions of an hour exact to the nanosecond.
      v += static_cast<std::uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kTwo63) return bad;
    }
    d += v;
    if (d > kTwo63) return bad;
  }
  if (neg) {
    const std::int64_t value = d == kTwo63 ? INT64_MIN : -static_cast<std::int64_t>(d);
    return {std::chrono::nanoseconds(value), std::nullopt};
  }
  if (d > kTwo63 - 1) return bad;
  return {std::chrono::nanoseconds(static_cast<std::int64_t>(d)), std::nullopt};
}

std::optional<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    return false;
  }
  return std::nullopt;
}

ParseResult ParseFlags(const std::vector<std::string>& args) {
  ParseResult result;
  auto fail = [&result](std::string message) {
    result.Err = Error{std::move(message)};
    return result;
  };
  for (std::size_t next = 0; next < args.size();) {
    const std::string& arg = args[next];
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the options and is dropped
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + arg);
    }
    ++next;
    std::optional<std::string_view> value;
    if (const std::size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const Flag* flag = findFlag(name);
    if (flag == nullptr) {
      if (name == "help" || name == "h") {
        result.Help = true;
        return result;
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    if (flag->Type == Kind::kBool) {
      // A boolean takes a value only after "=", never from the next argument.
      if (!value) {
        setBool(result.Opts, name, true);
        continue;
      }
      const std::optional<bool> b = ParseBool(*value);
      if (!b) {
        return fail("invalid boolean value " + Quote(*value) + " for -" + std::string(name) + ": " +
                    kParseError);
      }
      setBool(result.Opts, name, *b);
      continue;
    }
    if (!value) {
      if (next == args.size()) return fail("flag needs an argument: -" + std::string(name));
      value = args[next++];
    }
    if (std::optional<std::string> reason = setValue(result.Opts, name, *value)) {
      return fail("invalid value " + Quote(*value) + " for flag -" + std::string(name) + ": " +
                  *reason);
    }
  }
  return result;
}

std::string Usage(std::string_view programName) {
  std::array<const Flag*, kFlags.size()> sorted;
  for (std::size_t i = 0; i < kFlags.size(); ++i) sorted[i] = &kFlags[i];
  std::ranges::sort(sorted, {}, &Flag::Name);
  std::string out = "Usage of " + std::string(programName) + ":\n";
  for (const Flag* f : sorted) {
    out += "  -";
    out += f->Name;
    if (const std::string_view word = typeWord(f->Type); !word.empty()) {
      out += ' ';
      out += word;
    }
    out += "\n    \t";
    out += f->Usage;
    if (f->Default != zeroText(f->Type)) {
      out += " (default ";
      out += f->Type == Kind::kString ? Quote(f->Default) : std::string(f->Default);
      out += ')';
    }
    out += '\n';
  }
  return out;
}

}  // namespace sitegauge::driver
