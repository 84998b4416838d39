// Runs the built sitegauge binary as a child process for whole-program tests,
// capturing both streams and the exit status, with a time limit.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace sitegauge::testing {

struct RunOutcome {
  std::string Stdout;
  std::string Stderr;
  int ExitStatus = -1;  // -1 when killed by a signal or by the time limit
  bool TimedOut = false;
  // The child's peak resident set size, sampled while it runs (a growth in its
  // last 20 ms may be missed).
  long PeakRssKb = 0;
};

// Path of the built binary.
[[nodiscard]] std::string BinaryPath();

// Where the child's standard output goes: captured, or a stream that refuses
// every write (a pipe whose reader has gone, or /dev/full).
enum class StdoutTo { kCapture, kClosedPipe, kFullDisk };

// One run of a program: the child gets exactly Env as its environment and
// Stdin on its standard input (then the end of it), and is killed after Limit.
struct Program {
  std::string Path;
  std::vector<std::string> Args;     // after argv[0]
  std::optional<std::string> Argv0;  // none: Path
  std::vector<std::string> Env;      // "NAME=value" entries
  std::string Stdin;
  std::chrono::milliseconds Limit = std::chrono::seconds(60);
  StdoutTo Stdout = StdoutTo::kCapture;
};

[[nodiscard]] RunOutcome RunProgram(const Program& program);

// Runs BinaryPath() with argv[0] = programName and the given arguments, with an
// environment of only `env` ("NAME=value" entries). Killed after `limit`.
[[nodiscard]] RunOutcome RunBinary(const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit = std::chrono::seconds(60),
                                   const std::string& programName = "sitegauge",
                                   const std::vector<std::string>& env = {},
                                   StdoutTo stdoutTo = StdoutTo::kCapture);

// The same for the program at `path`, another of the project's binaries.
[[nodiscard]] RunOutcome RunProgram(const std::string& path, const std::vector<std::string>& args,
                                    std::chrono::milliseconds limit, const std::string& programName,
                                    const std::vector<std::string>& env = {});

}  // namespace sitegauge::testing
