// sitegauge-report: a sitegauge JSON report as an HTML page, text, Markdown,
// JUnit XML or CSV, maybe compared with an earlier one.
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/output.h"
#include "viewer/cli.h"

namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const sitegauge::viewer::Environment env = {
      .StdoutIsTerminal = isatty(STDOUT_FILENO) == 1,
      .NoColor = variable("NO_COLOR"),
      .Term = variable("TERM"),
  };
  return sitegauge::viewer::Run(args, env, STDIN_FILENO, STDOUT_FILENO,
                                sitegauge::Output::ForFd(STDERR_FILENO));
}
