#include "driver/flags.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <variant>

#include "common/strings.h"

namespace sitegauge::driver {
namespace {

// A pool needs a worker: fewer than one is refused here, not raised later.
const char* atLeastOne(std::int64_t n) { return n < 1 ? "must be at least 1" : nullptr; }

// Each worker is an operating-system thread with its own connections, so a
// huge -concurrency would fail to start its threads and abort the process.
// Beyond this many workers a run only gets slower; what it finds is the same.
constexpr std::int64_t kMaxWorkers = 256;

// How an option sets its field; which of these a row holds is the option's kind.
struct TextField {
  std::string Options::*Member;
};
struct IntField {
  std::int64_t Options::*Member;
  // Answers why a well-formed value is refused, or nullptr to take it; unset, all are taken.
  const char* (*Refuse)(std::int64_t) = nullptr;
  // A value taken above this is stored as this.
  std::int64_t Most = INT64_MAX;
};
struct DurationField {
  std::chrono::nanoseconds Options::*Member;
};
struct BoolField {
  bool Options::*Member;
};
using Field = std::variant<TextField, IntField, DurationField, BoolField>;

// Everything about an option but its default, which is the field's value in
// Options{}.
struct Flag {
  std::string_view Name;
  Field Sets;
  std::string_view Usage;
};

// In registration order; the usage listing sorts them by name.
constexpr std::array<Flag, 8> kFlags = {{
    {"target", TextField{&Options::Target}, "Target site URL (e.g., https://example.com)"},
    {"concurrency", IntField{&Options::Concurrency, atLeastOne, kMaxWorkers},
     "Number of concurrent workers"},
    {"timeout", DurationField{&Options::Timeout}, "HTTP timeout per request"},
    {"max-depth", IntField{&Options::MaxDepth},
     "Maximum crawl depth (0=crawl only the start page)"},
    {"user-agent", TextField{&Options::UserAgent}, "User-Agent header value"},
    {"same-host-only", BoolField{&Options::SameHostOnly}, "Limit crawl to the same host as target"},
    {"output", TextField{&Options::Output}, "Output format: text|json"},
    {"quiet", BoolField{&Options::Quiet}, "Suppress progress output"},
}};

const Flag* findFlag(std::string_view name) {
  for (const Flag& f : kFlags) {
    if (f.Name == name) return &f;
  }
  return nullptr;
}

// Stores a value given to a text, integer or duration option; answers the
// reason when the value is refused, and then leaves the field as it was.
std::optional<std::string> setValue(Options& o, const Field& field, std::string_view value) {
  if (const auto* f = std::get_if<TextField>(&field)) {
    o.*(f->Member) = std::string(value);
  } else if (const auto* f = std::get_if<IntField>(&field)) {
    IntResult r = ParseInt(value);
    if (r.Err) return r.Err;
    if (f->Refuse != nullptr) {
      if (const char* reason = f->Refuse(r.Value)) return reason;
    }
    o.*(f->Member) = std::min(r.Value, f->Most);
  } else if (const auto* f = std::get_if<DurationField>(&field)) {
    DurationResult r = ParseDuration(value);
    if (r.Err) return r.Err;
    o.*(f->Member) = r.Value;
  }
  return std::nullopt;
}

// What the listing shows after the name, and the default part after the usage
// text, present only when the default is not the zero value of its kind.
struct Shown {
  std::string_view TypeWord;
  std::optional<std::string> Default;
};

Shown shown(const Field& field) {
  const Options defaults;
  if (const auto* f = std::get_if<TextField>(&field)) {
    const std::string& v = defaults.*(f->Member);
    return {"string", v.empty() ? std::nullopt : std::optional(Quote(v))};
  }
  if (const auto* f = std::get_if<IntField>(&field)) {
    const std::int64_t v = defaults.*(f->Member);
    return {"int", v == 0 ? std::nullopt : std::optional(std::to_string(v))};
  }
  if (const auto* f = std::get_if<DurationField>(&field)) {
    const std::chrono::nanoseconds v = defaults.*(f->Member);
    return {"duration", v == v.zero() ? std::nullopt : std::optional(FormatDuration(v))};
  }
  if (const auto* f = std::get_if<BoolField>(&field); f != nullptr && defaults.*(f->Member)) {
    return {"", "true"};
  }
  return {};
}

// --- Integers ----------------------------------------------------------------

// Underscores may stand only between digits, or between a base prefix and a digit.
bool underscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (AsciiLower(s[1]) == 'b' || AsciiLower(s[1]) == 'o' || AsciiLower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = AsciiLower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && AsciiLower(c) >= 'a' && AsciiLower(c) <= 'f')) {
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
    if (s.size() >= 3 && AsciiLower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && AsciiLower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && AsciiLower(s[1]) == 'x') {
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
    } else if (AsciiLower(c) >= 'a' && AsciiLower(c) <= 'z') {
      d = static_cast<unsigned>(AsciiLower(c) - 'a') + 10;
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

std::string FormatDuration(std::chrono::nanoseconds d) {
  // Written from the end backwards, as the units are peeled off the magnitude.
  char buf[32];
  std::size_t w = sizeof buf;
  auto put = [&buf, &w](std::string_view text) {
    w -= text.size();
    text.copy(buf + w, text.size());
  };
  auto putDigit = [&buf, &w](std::uint64_t v) { buf[--w] = static_cast<char>('0' + v % 10); };
  auto putInt = [&putDigit](std::uint64_t v) {
    do {
      putDigit(v);
      v /= 10;
    } while (v > 0);
  };
  // The last prec digits of v as a fraction without trailing zeros (and no
  // point when they are all zero); answers what is left of v.
  auto putFraction = [&put, &putDigit](std::uint64_t v, int prec) {
    bool any = false;
    for (int i = 0; i < prec; ++i, v /= 10) {
      any = any || v % 10 != 0;
      if (any) putDigit(v);
    }
    if (any) put(".");
    return v;
  };
  const bool neg = d.count() < 0;
  std::uint64_t u = static_cast<std::uint64_t>(d.count());
  if (neg) u = 0 - u;  // the magnitude, INT64_MIN's included
  if (u == 0) return "0s";
  put("s");
  if (u < 1'000'000'000) {
    // Below a second: one unit, the largest that keeps an integer part.
    int prec = 0;
    if (u < 1'000) {
      put("n");
    } else if (u < 1'000'000) {
      put("\u00B5");
      prec = 3;
    } else {
      put("m");
      prec = 6;
    }
    putInt(putFraction(u, prec));
  } else {
    u = putFraction(u, 9);
    putInt(u % 60);
    u /= 60;
    if (u > 0) {
      put("m");
      putInt(u % 60);
      u /= 60;
      if (u > 0) {
        put("h");
        putInt(u);
      }
    }
  }
  if (neg) put("-");
  return std::string(buf + w, sizeof buf - w);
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
    if (const auto* b = std::get_if<BoolField>(&flag->Sets)) {
      // A boolean takes a value only after "=", never from the next argument.
      const std::optional<bool> v = value ? ParseBool(*value) : std::optional(true);
      if (!v) {
        return fail("invalid boolean value " + Quote(*value) + " for -" + std::string(name) + ": " +
                    kParseError);
      }
      result.Opts.*(b->Member) = *v;
      continue;
    }
    if (!value) {
      if (next == args.size()) return fail("flag needs an argument: -" + std::string(name));
      value = args[next++];
    }
    if (std::optional<std::string> reason = setValue(result.Opts, flag->Sets, *value)) {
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
    const auto [typeWord, defaultText] = shown(f->Sets);
    if (!typeWord.empty()) {
      out += ' ';
      out += typeWord;
    }
    out += "\n    \t";
    out += f->Usage;
    if (defaultText) {
      out += " (default ";
      out += *defaultText;
      out += ')';
    }
    out += '\n';
  }
  return out;
}

}  // namespace sitegauge::driver
