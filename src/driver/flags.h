// The command-line options: parsing with the classic single-dash flag syntax,
// the usage listing and the quoting used in option error messages.
// Pure functions: they never print and never exit; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/quote.h"

namespace sitegauge::driver {

struct Options {
  std::string Target;
  std::int64_t Concurrency = 10;  // 1 to 256: a larger value given is stored as 256
  std::chrono::nanoseconds Timeout = std::chrono::seconds(10);
  std::int64_t MaxDepth = 2;
  std::string UserAgent = "sitegauge/1.0";
  bool SameHostOnly = true;
  std::string Output = "text";
  bool Quiet = false;

  bool operator==(const Options&) const = default;
};

struct ParseResult {
  Options Opts;       // meaningful only when neither Help nor Err is set
  bool Help = false;  // -h or -help was met
  // The first invalid option, as its message line without the line break.
  std::optional<Error> Err;
};

// Reads the arguments that follow the program name. Reading stops at the
// first argument that is not an option; the rest are ignored.
[[nodiscard]] ParseResult ParseFlags(const std::vector<std::string>& args);

// The usage listing, every line with its line break; programName as invoked.
[[nodiscard]] std::string Usage(std::string_view programName);

// The value syntaxes. Each answers the value, or the reason it was refused:
// "parse error", or "value out of range" for an integer beyond 64 bits.
struct IntResult {
  std::int64_t Value = 0;
  std::optional<std::string> Err;
};
// An optional sign, then decimal, 0x/0X hex, 0o/0O or leading-0 octal, or
// 0b/0B binary digits; underscores only between digits or after a prefix.
[[nodiscard]] IntResult ParseInt(std::string_view s);

struct DurationResult {
  std::chrono::nanoseconds Value{0};
  std::optional<std::string> Err;
};
// A signed sequence of decimal numbers with optional fractions, each with a
// unit of ns, us, µs, μs, ms, s, m or h; or a lone 0.
[[nodiscard]] DurationResult ParseDuration(std::string_view s);

// A duration as the usage listing shows a default: hours, minutes and
// seconds with a fraction ("1h0m30.5s", "10s"), or below a second in the one
// largest unit of ns, µs and ms ("1.5ms"); "0s" for zero. ParseDuration reads
// every such text back to the same value.
[[nodiscard]] std::string FormatDuration(std::chrono::nanoseconds d);

// 1 t T TRUE true True / 0 f F FALSE false False.
[[nodiscard]] std::optional<bool> ParseBool(std::string_view s);

}  // namespace sitegauge::driver
