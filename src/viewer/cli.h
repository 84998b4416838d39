// sitegauge-report's command line and run: read a sitegauge JSON report once
// and write it in one format or several. The option parser only parses; Run
// prints and picks the exit status.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/output.h"
#include "viewer/formats.h"
#include "viewer/triage.h"

namespace sitegauge::viewer {

// One format written to one place.
struct Destination {
  const FormatEntry* Form = nullptr;
  std::string Path;  // empty for standard output
};

struct Options {
  // At least one, at most one of them to standard output; the HTML page to
  // standard output when no format was asked for.
  std::vector<Destination> Outputs;
  std::string File;         // "-" for standard input
  FailOn Fail;              // what --fail-on asks for; nothing when not given
  std::string FailOnWords;  // as given, for the verdict line
  std::string Baseline;     // --baseline's file, or empty
  bool AnyTarget = false;   // --baseline-any-target
};

struct ParsedArgs {
  Options Opts;
  bool Help = false;
  bool Version = false;
  std::optional<Error> Failure;  // a usage problem
};

// args[0] is the program's name. Options take one or two dashes and may
// stand before or after the file; "--" ends them. The first help request or
// problem, reading left to right, decides.
[[nodiscard]] ParsedArgs ParseArgs(const std::vector<std::string>& args);

// The text of --help, byte for byte.
[[nodiscard]] std::string_view Usage();

// What the run needs to know of its surroundings.
struct Environment {
  bool StdoutIsTerminal = false;
  std::optional<std::string> NoColor;  // NO_COLOR, when set
  std::optional<std::string> Term;     // TERM, when set
};

// Colour for --text: only on a terminal, and not when NO_COLOR is set to
// anything but the empty text (https://no-color.org) or TERM is "dumb".
[[nodiscard]] bool UseColour(const Environment& env);

// The exit statuses.
inline constexpr int kExitClean = 0;     // written; help or version
inline constexpr int kExitFindings = 1;  // written, and --fail-on found something
inline constexpr int kExitUsage = 2;     // a bad option or no input file
inline constexpr int kExitTrouble = 3;   // a report unreadable, an output unwritable

// Nothing reaches an output unless the whole input was read as a report.
// Messages go to err, each one line.
[[nodiscard]] int Run(const std::vector<std::string>& args, const Environment& env, int stdinFd,
                      int stdoutFd, const Output& err);

}  // namespace sitegauge::viewer
