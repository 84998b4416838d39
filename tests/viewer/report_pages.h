// What the whole-program tests of sitegauge-report share: running it, making
// reports with the real tool, running the Python that reads its formats back,
// and a scratch directory per test.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "testing/run_binary.h"

namespace sitegauge::viewer::testing {

using sitegauge::testing::Program;
using sitegauge::testing::RunOutcome;
using sitegauge::testing::RunProgram;

inline RunOutcome RunReport(const std::vector<std::string>& args, const std::string& stdinText = "",
                            const std::vector<std::string>& env = {}) {
  return RunProgram({.Path = SITEGAUGE_REPORT_BINARY,
                     .Args = args,
                     .Argv0 = "sitegauge-report",
                     .Env = env,
                     .Stdin = stdinText,
                     .Limit = std::chrono::seconds(60)});
}

// The tool's JSON report of the site at target.
inline RunOutcome AuditAsJson(const std::string& target) {
  return sitegauge::testing::RunBinary(
      {"-target", target, "-output", "json", "-quiet", "-timeout", "5s"}, std::chrono::seconds(60));
}

// How often needle stands in haystack, overlaps included.
inline std::size_t Count(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// A Python script run by Debian's interpreter, which has the consumers that
// scripts/setup.sh installs (the python3 on PATH may be another one).
inline RunOutcome RunPython(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-c", script};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram({.Path = "/usr/bin/python3",
                     .Args = all,
                     .Argv0 = std::nullopt,
                     .Env = {"PATH=/usr/bin:/bin"},
                     .Stdin = "",
                     .Limit = std::chrono::seconds(60)});
}

// A directory for one test's files, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir() {
    char path[] = "/tmp/sitegauge-report-XXXXXX";
    if (mkdtemp(path) != nullptr) path_ = path;
  }
  ~ScratchDir() {
    if (!path_.empty()) (void)std::system(("rm -rf '" + path_ + "'").c_str());
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  [[nodiscard]] const std::string& Path() const { return path_; }
  std::string Write(const std::string& name, const std::string& content) const {
    const std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::string path_;
};

}  // namespace sitegauge::viewer::testing
