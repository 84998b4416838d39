// Runs sitegauge-report's Run on files in a fresh temporary folder, for the
// viewer's tests: what reached standard output and standard error, and the
// exit status.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/output.h"
#include "viewer/cli.h"

namespace sitegauge::viewer::testing {

struct ViewerOutcome {
  int Status;
  std::string Out;
  std::string Err;
};

class ViewerRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/sitegauge-report-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { (void)std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return path;
  }

  static std::string slurp(int fd) {
    std::string out;
    char buf[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
      out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

  // Standard input holds stdinText; standard output goes to stdoutPath when
  // given (and is then not read back), else to a file read back whole.
  ViewerOutcome run(std::vector<std::string> args, const std::string& stdinText = "",
                    const char* stdoutPath = nullptr) {
    args.insert(args.begin(), "sitegauge-report");
    const int in = open(write("stdin", stdinText).c_str(), O_RDONLY | O_CLOEXEC);
    const int out = stdoutPath != nullptr ? open(stdoutPath, O_WRONLY | O_CLOEXEC)
                                          : open((dir_ + "/stdout").c_str(),
                                                 O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::string err;
    const int status = viewer::Run(args, Environment{}, in, out, Output::ForString(&err));
    ViewerOutcome o{.Status = status, .Out = stdoutPath != nullptr ? "" : slurp(out), .Err = err};
    close(in);
    close(out);
    return o;
  }

  std::string dir_;
};

}  // namespace sitegauge::viewer::testing
