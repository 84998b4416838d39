// Link-check throughput: runs linkcheck::Check over a list of URLs (one a
// line) with a given worker count, repeating the whole list until a minimum
// time has passed, and prints checks per second. Figures only.
//
// usage: linkcheck_bench URL_FILE [CONCURRENCY [MIN_SECONDS]]
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.h"
#include "linkcheck/linkcheck.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s URL_FILE [CONCURRENCY [MIN_SECONDS]]\n", argv[0]);
    return 2;
  }
  const int concurrency = argc > 2 ? std::atoi(argv[2]) : 10;
  const double minSeconds = argc > 3 ? std::atof(argv[3]) : 5.0;

  std::vector<std::string> texts;
  std::ifstream in(argv[1]);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) texts.push_back(line);
  }
  if (texts.empty()) {
    std::fprintf(stderr, "no URLs in %s\n", argv[1]);
    return 1;
  }
  const std::vector<std::string_view> urls(texts.begin(), texts.end());

  curl_global_init(CURL_GLOBAL_DEFAULT);
  {
    sitegauge::http::Client client;
    std::atomic<long> ok{0};
    std::atomic<long> failed{0};
    const auto callback = [&](bool good) { (good ? ok : failed).fetch_add(1); };

    long checks = 0;
    int rounds = 0;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    while (elapsed < minSeconds) {
      const sitegauge::Results results = sitegauge::linkcheck::Check(
          {}, urls, concurrency, client, "sitegauge-bench/1.0", callback);
      checks += static_cast<long>(results.size());
      ++rounds;
      elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::printf(
        "linkcheck: %zu URLs x %d rounds, concurrency %d: %ld checks in %.2f s, "
        "%.0f checks/s (OK %ld, not OK %ld)\n",
        urls.size(), rounds, concurrency, checks, elapsed, checks / elapsed, ok.load(),
        failed.load());
  }
  curl_global_cleanup();
  return 0;
}
