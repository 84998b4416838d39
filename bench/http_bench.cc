// Requests per second through the shared client: THREADS threads, each with
// its own Session, send GET (body read) and then HEAD requests to one URL for
// SECONDS each. Without a URL it serves a small page from a cpp-httplib
// server on loopback. Figures only; bench/http_vs_wrk.sh sets them beside wrk.
//
// usage: http_bench [URL [SECONDS [THREADS]]]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/client.h"
#include "testing/server.h"

namespace {

using sitegauge::http::Client;
using sitegauge::http::FetchResult;
using sitegauge::http::Method;
using sitegauge::http::Request;
using sitegauge::http::Session;

struct Rate {
  double PerSecond = 0;
  long Failures = 0;
};

Rate measure(Client& client, const std::string& url, Method method, double seconds, int threads) {
  std::atomic<long> done{0};
  std::atomic<long> failed{0};
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  std::vector<std::jthread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      Session session(client);
      Request req;
      req.Method = method;
      req.Url = url;
      req.UserAgent = "sitegauge-bench/1.0";
      // Warm up: one connection per session before the clock starts.
      (void)session.Fetch(req);
      go.wait(false);
      long n = 0;
      long bad = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        const FetchResult r = session.Fetch(req);
        if (r.Err || r.Resp.StatusCode != 200) ++bad;
        ++n;
      }
      done.fetch_add(n);
      failed.fetch_add(bad);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  go = true;
  go.notify_all();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  workers.clear();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {static_cast<double>(done.load()) / elapsed, failed.load()};
}

}  // namespace

int main(int argc, char** argv) {
  std::string url = argc > 1 ? argv[1] : "";
  const double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
  const int threads = argc > 3 ? std::atoi(argv[3]) : 10;

  std::unique_ptr<sitegauge::testing::TestServer> server;
  if (url.empty()) {
    server = std::make_unique<sitegauge::testing::TestServer>();
    server->Routes().Get("/page.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(612, 'x'), "text/html");
    });
    server->Routes().set_tcp_nodelay(true);
    server->Start();
    url = server->Url("/page.html");
  }

  Client client;
  const Rate get = measure(client, url, Method::kGet, seconds, threads);
  const Rate head = measure(client, url, Method::kHead, seconds, threads);
  std::printf("url      %s\nthreads  %d\n", url.c_str(), threads);
  std::printf("GET      %.0f requests/s (%ld failed)\n", get.PerSecond, get.Failures);
  std::printf("HEAD     %.0f requests/s (%ld failed)\n", head.PerSecond, head.Failures);
  return 0;
}
