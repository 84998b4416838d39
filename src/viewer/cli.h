// sitegauge-report's command line and run: read a sitegauge JSON report and
// write it as an HTML page or as text. The option parser only parses; Run
// prints and picks the exit status.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/output.h"
#include "viewer/triage.h"

namespace sitegauge::viewer {

enum class Format { kHtml, kText, kMarkdown, kJunit, kCsv };

struct Options {
  bool Text = false;  // --text, or --format text
  Format Form = Format::kHtml;
  std::string File;      // "-" for standard input
  FailOn Fail;           // what --fail-on asks for; nothing when not given
  std::string Baseline;  // --baseline's file, or empty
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

[[nodiscard]] std::optional<Format> FormatFromName(std::string_view name);
[[nodiscard]] std::string_view FormatName(Format f);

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

// Exit status 0 after writing the view, the help or the version, 1 when the
// input cannot be read or is not a report or the output cannot be written, or
// when --fail-on finds something, 2 for a usage problem. Nothing reaches standard output unless the
// whole input was read as a report. Messages go to err, each one line.
[[nodiscard]] int Run(const std::vector<std::string>& args, const Environment& env, int stdinFd,
                      int stdoutFd, const Output& err);

}  // namespace sitegauge::viewer
