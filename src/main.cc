#include <curl/curl.h>

#include <csignal>
#include <string>
#include <vector>

#include "common/output.h"
#include "driver/run.h"

int main(int argc, char** argv) {
  // A closed output stream must not end the run: the write fails quietly
  // instead. libcurl, told not to use signals, relies on this too.
  std::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::vector<std::string> args(argv, argv + argc);
  return sitegauge::driver::Run(args, sitegauge::Output::ForFd(1), sitegauge::Output::ForFd(2));
}
