#include <curl/curl.h>

#include <string>
#include <vector>

#include "common/output.h"
#include "driver/run.h"

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::vector<std::string> args(argv, argv + argc);
  return sitegauge::driver::Run(args, sitegauge::Output::ForFd(1), sitegauge::Output::ForFd(2));
}
