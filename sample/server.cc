// sitegauge-sample-server: serves the bundled sample site on a free loopback
// port, with a second "external" host on another, for trying sitegauge out.
// Prints the site's URL as its first line of output and serves until its
// standard input closes (or it is interrupted), so whoever started it through
// a pipe cannot leave it behind.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "sample/site_server.h"

int main(int argc, char** argv) {
  std::string siteDir = SITEGAUGE_SAMPLE_SITE;
  if (argc > 1) {
    const std::string_view arg = argv[1];
    if (arg == "-h" || arg == "-help" || arg == "--help" || argc > 2) {
      std::fprintf(stderr,
                   "usage: %s [SITE_DIR]\n"
                   "Serves SITE_DIR (default %s) on 127.0.0.1, prints its URL and\n"
                   "runs until standard input closes.\n",
                   argv[0], SITEGAUGE_SAMPLE_SITE);
      return arg == "-h" || arg == "-help" || arg == "--help" ? 0 : 2;
    }
    siteDir = argv[1];
  }

  sitegauge::sample::SampleServer server;
  if (auto err = server.Start(siteDir)) {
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
