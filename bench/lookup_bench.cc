// What a host that does not resolve costs: 30 links to it, each checked with
// HEAD and then GET by WORKERS sessions, against a resolver on loopback that
// takes DELAY_MS to say no. The reference, in the same run, sends as many
// requests to as many distinct failing hosts, so that every request needs a
// lookup of its own: what one host cost before failed lookups were reused.
// Figures only.
//
// usage: lookup_bench [DELAY_MS [WORKERS]]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "http/client.h"
#include "testing/doh_resolver.h"

namespace {

using namespace sitegauge::http;

constexpr int kLinks = 30;

struct Figures {
  double Seconds = 0;
  int Lookups = 0;
  int Failures = 0;
};

Figures run(const std::chrono::milliseconds delay, int workers,
            const std::function<std::string(int)>& urlOf) {
  sitegauge::testing::DohResolver dns(false, delay);
  Client client(sitegauge::testing::ResolvingThrough(dns));
  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> threads;
    for (int w = 0; w < workers; ++w) {
      threads.emplace_back([&] {
        Session session(client);
        for (int i = next++; i < kLinks; i = next++) {
          for (const Method m : {Method::kHead, Method::kGet}) {
            Request r;
            r.Method = m;
            const std::string url = urlOf(2 * i + (m == Method::kGet));
            r.Url = url;
            if (session.Fetch(r).Err) ++failures;
          }
        }
      });
    }
  }
  Figures f;
  f.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const auto& [name, count] : dns.Asked()) {
    if (name.ends_with(" A")) f.Lookups += count;
  }
  f.Failures = failures;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::milliseconds delay(argc > 1 ? std::atol(argv[1]) : 50);
  const int workers = argc > 2 ? std::atoi(argv[2]) : 4;
  const Figures one = run(delay, workers, [](int) { return std::string("http://gone.invalid/"); });
  const Figures each =
      run(delay, workers, [](int n) { return "http://gone-" + std::to_string(n) + ".invalid/"; });
  std::printf("%d requests (%d links, HEAD and GET), %d workers, resolver says no after %lld ms\n",
              2 * kLinks, kLinks, workers, static_cast<long long>(delay.count()));
  std::printf("  one host that does not resolve:   %6.3f s, %2d lookups, %d failed\n", one.Seconds,
              one.Lookups, one.Failures);
  std::printf("  reference, a host per request:    %6.3f s, %2d lookups, %d failed\n", each.Seconds,
              each.Lookups, each.Failures);
  std::printf("  time ratio, reference / one host: %.1f\n", each.Seconds / one.Seconds);
  return 0;
}
