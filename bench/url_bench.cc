// Normalize over a realistic mix of page links, beside libcurl's URL API
// resolving the same links in the same run. Prints links per second for both
// and the ratio.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "urlutil/urlutil.h"

namespace {

struct Link {
  std::string Page;
  std::string Href;
};

// Pages of one site and the hrefs found on them, in the proportions a crawl
// sees: mostly relative and same-host links, some other hosts, a few queries,
// fragments, parent references and non-HTTP links.
std::vector<Link> makeLinks() {
  const std::vector<std::string> pages = {
      "https://www.example.com/",
      "https://www.example.com/blog/2024/05/some-article-title",
      "https://www.example.com/docs/guide/install/?lang=en",
      "https://shop.example.com/category/shoes/running",
  };
  const std::vector<std::string> hrefs = {
      "/",
      "/about",
      "/contact/",
      "/blog/",
      "/blog/2024/05/another-article",
      "/docs/guide/getting-started",
      "/static/css/main.css",
      "/tag/c++",
      "/search?q=running+shoes&page=2",
      "/products?id=123&ref=home",
      "other-page",
      "sibling/child/",
      "./local",
      "../parent",
      "../../up/two/levels",
      "../images/photo.jpg",
      "#top",
      "#section-2",
      "?page=3",
      "page.html#anchor",
      "https://www.example.com/pricing",
      "https://www.example.com/blog/feed.xml",
      "https://cdn.example.net/assets/app.js",
      "https://twitter.com/example",
      "https://github.com/example/project/issues?state=open",
      "http://old.example.org/legacy/page",
      "//fonts.example.net/css?family=Roboto",
      "mailto:info@example.com",
      "javascript:void(0)",
      "tel:+15551234567",
      "/caf%C3%A9/menu",
      "/path with spaces/file",
  };
  std::vector<Link> links;
  // Every href is paired with every page, so 4 pages and 32 hrefs give 128 links, and each
  // relative form is resolved against bases with and without a trailing slash or query.
  for (const auto& page : pages) {
    for (const auto& href : hrefs) links.push_back({page, href});
  }
  return links;
}

const std::vector<Link>& linksOf() {
  // Built on the first call and kept until exit, so all benchmarks share the same links and the
  // returned reference stays valid.
  static const std::vector<Link> links = makeLinks();
  return links;
}

void bM_Normalize(benchmark::State& state) {
  // Fetched before the timed loop, so building the list is not part of the measurement.
  const auto& links = linksOf();
  for (auto _ : state) {
    for (const auto& link : links) {
      auto n = sitegauge::urlutil::Normalize(link.Page, link.Href);
      // Keeps the result observable; otherwise the optimiser could drop the work being timed.
      benchmark::DoNotOptimize(n);
    }
  }
  // One iteration is a whole pass over the list, so multiplying by its size makes the rate count
  // links: 1000 iterations are 128000 items.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * links.size()));
}
BENCHMARK(bM_Normalize);

// The general parser alone, to show what the fast path for plain links gains.
void bM_NormalizeGeneral(benchmark::State& state) {
  const auto& links = linksOf();
  for (auto _ : state) {
    for (const auto& link : links) {
      // Takes the same links in the same order as the benchmark above, so the two rates differ
      // only by the function called.
      auto n = sitegauge::urlutil::internal::NormalizeGeneral(link.Page, link.Href);
      benchmark::DoNotOptimize(n);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * links.size()));
}
BENCHMARK(bM_NormalizeGeneral);

// Lets unique_ptr release the handle on every path, including when a URL is rejected.
struct CurlUrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};

void bM_CurlUrl(benchmark::State& state) {
  const auto& links = linksOf();
  for (auto _ : state) {
    for (const auto& link : links) {
      // A fresh handle per link keeps one link's state out of the next, and its creation and
      // cleanup are part of the measured time.
      std::unique_ptr<CURLU, CurlUrlDeleter> h(curl_url());
      char* out = nullptr;
      // The order matters: the page goes in first as the base, and setting a relative href on the
      // same handle then resolves against it. A failure skips the remaining steps, but the link
      // still counts as processed.
      if (curl_url_set(h.get(), CURLUPART_URL, link.Page.c_str(), 0) == CURLUE_OK &&
          curl_url_set(h.get(), CURLUPART_URL, link.Href.c_str(), 0) == CURLUE_OK &&
          curl_url_get(h.get(), CURLUPART_URL, &out, 0) == CURLUE_OK) {
        benchmark::DoNotOptimize(out);
        // The string belongs to the caller after a successful get and must be released with
        // libcurl's own function.
        curl_free(out);
      }
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * links.size()));
}
BENCHMARK(bM_CurlUrl);

// Keeps each benchmark's rate so that the ratio can be printed at the end.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The base class still prints the usual console table; this override only adds the
    // bookkeeping.
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      auto it = run.counters.find("items_per_second");
      // Aggregates such as the mean or median over repetitions are skipped. With repeated runs
      // under one name, the last run's rate replaces the earlier ones.
      if (it != run.counters.end() && run.run_type == Run::RT_Iteration) {
        rates_[run.benchmark_name()] = it->second.value;
      }
    }
  }
  const std::map<std::string, double>& Rates() const { return rates_; }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  // Must come before other libcurl use, and is paired with the cleanup at the end of main.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Takes the benchmark library's own flags out of argv, so it has to precede the run.
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto& rates = reporter.Rates();
  auto ours = rates.find("BM_Normalize");
  auto general = rates.find("BM_NormalizeGeneral");
  auto curl = rates.find("BM_CurlUrl");
  // Also works when a filter selected no benchmark, since the list is then built by this call.
  std::printf("links: %zu per pass\n", linksOf().size());
  if (ours != rates.end()) std::printf("Normalize: %.2f M links/s\n", ours->second / 1e6);
  if (general != rates.end()) {
    std::printf("Normalize, general parser only: %.2f M links/s\n", general->second / 1e6);
  }
  if (curl != rates.end()) std::printf("libcurl URL API: %.2f M links/s\n", curl->second / 1e6);
  if (ours != rates.end() && curl != rates.end() && curl->second > 0) {
    std::printf("ratio Normalize / libcurl: %.2f\n", ours->second / curl->second);
  }
  if (general != rates.end() && curl != rates.end() && curl->second > 0) {
    std::printf("ratio general parser only / libcurl: %.2f\n", general->second / curl->second);
  }
  curl_global_cleanup();
  return 0;
}
