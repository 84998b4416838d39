// sitegauge-sample-server: serves the bundled sample site on a free loopback
// port, with a second "external" host on another, for trying sitegauge out.
// Prints the site's URL as its first line of output and serves until its
// standard input closes (or it is interrupted), so whoever started it through
// a pipe cannot leave it behind.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sample/site_server.h"

int main(int argc, char** argv) {
  std::string siteDir = SITEGAUGE_SAMPLE_SITE;
  long latencyMs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--latency" && i + 1 < argc) {
      char* end = nullptr;
      latencyMs = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || latencyMs < 0 || latencyMs > 10000) latencyMs = -1;
    } else if (!arg.starts_with("-") && siteDir == SITEGAUGE_SAMPLE_SITE) {
      siteDir = arg;
    } else {
      latencyMs = -1;
    }
    if (latencyMs < 0 || arg == "-h" || arg == "--help") {
      std::fprintf(stderr,
                   "usage: %s [--latency MS] [SITE_DIR]\n"
                   "Serves SITE_DIR (default %s) on 127.0.0.1, each answer after MS\n"
                   "milliseconds (default 0), prints its URL and runs until standard\n"
                   "input closes.\n",
                   argv[0], SITEGAUGE_SAMPLE_SITE);
      return arg == "-h" || arg == "--help" ? 0 : 2;
    }
  }

  sitegauge::sample::SampleServer server;
  if (auto err = server.Start(siteDir, std::chrono::milliseconds(latencyMs))) {
    std::fprintf(stderr, "sitegauge-sample-server: %s\n", err->Message.c_str());
    return 1;
  }
  std::printf("%s/\n", server.Origin().c_str());
  std::fflush(stdout);
  if (isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "Serving %s at %s/ (external host %s/); press Ctrl-D to stop.\n",
                 siteDir.c_str(), server.Origin().c_str(), server.External().c_str());
  }

  char buf[512];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  server.Stop();
  return 0;
}
