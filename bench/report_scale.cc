// The report phase of the scale benchmark without the network: builds in
// memory the crawl that a whole run over the generated site ends with, then
// times Build and the JSON writing into /dev/null, so that two builds can be
// compared on the report phase alone in a minute instead of a whole run.
//
// Usage: report_scale PAGES [ROUNDS [WRITES [OUT]]]
// Each round builds the report once and writes it WRITES times (1 unless
// given), printing each write's time. With OUT, the writes go to that file
// instead (a pipe to sha256sum, say), so that two builds' documents can be
// compared byte for byte.
// The crawl's ids are given in a shuffled order, as a crawl's many workers
// give them, so that the texts' bytes lie in no particular order.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "common/output.h"
#include "model/crawl_result.h"
#include "model/results.h"
#include "report/build.h"
#include "report/json.h"
#include "report/report.h"
#include "scale_site.h"

namespace sitegauge::bench {
namespace {

constexpr int kExternalPort = 8001;

struct Input {
  CrawlResult Crawl;
  std::vector<UrlId> Sitemap;
  Results Statuses;
};

Input makeCrawl(const Site& site, std::uint32_t seed) {
  Input in;
  const std::uint64_t n = site.Pages;
  const std::string origin = "http://127.0.0.1:8000";
  // Pages, broken targets and external targets, interned in one shuffled
  // order; byId[k] is the id of the k-th of them in that numbering.
  const std::uint64_t all = n + site.MissingPool + site.ExternalPool;
  std::vector<std::uint64_t> order(all);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937_64(seed));
  std::vector<UrlId> byId(all);
  std::string text;
  for (const std::uint64_t k : order) {
    text.clear();
    if (k < n) {
      text = origin + PagePath(k);
    } else if (k < n + site.MissingPool) {
      AppendHref(text.append(origin), {HrefKind::kMissing, k - n}, kExternalPort);
    } else {
      AppendHref(text, {HrefKind::kExternal, k - n - site.MissingPool}, kExternalPort);
    }
    byId[k] = in.Crawl.Urls.Intern(text).Id;
  }
  std::vector<Href> hrefs;
  std::vector<UrlId> links;
  for (std::uint64_t page = 0; page < n; ++page) {
    in.Crawl.Visited.push_back(byId[page]);
    LinksOf(site, page, hrefs);
    links.clear();
    for (const Href& h : hrefs) {
      switch (h.Kind) {
        case HrefKind::kPage:
        case HrefKind::kPageRelative:
        case HrefKind::kPageFragment:
          links.push_back(byId[h.Index]);
          break;
        case HrefKind::kMissing:
          links.push_back(byId[n + h.Index]);
          break;
        case HrefKind::kExternal:
          links.push_back(byId[n + site.MissingPool + h.Index]);
          break;
        case HrefKind::kMailto:
          break;
      }
    }
    in.Crawl.Outlinks.Add(byId[page], links);
  }
  for (std::uint64_t page = 0; page < n; ++page) {
    if (Site::Listed(page)) in.Sitemap.push_back(byId[page]);
  }
  for (std::uint64_t k = 0; k < site.Orphans; ++k) {
    in.Sitemap.push_back(
        in.Crawl.Urls.Intern(origin + "/orphan/" + std::to_string(k) + ".html").Id);
  }
  in.Crawl.Urls.ReleaseIndex();
  for (const UrlId id : in.Crawl.VisitedAndLinked()) {
    in.Statuses.AddChecked(in.Crawl.Urls.Text(id), 200, true, "");
  }
  return in;
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace
}  // namespace sitegauge::bench

int main(int argc, char** argv) {
  using namespace sitegauge;
  using namespace sitegauge::bench;
  if (argc < 2) {
    std::fprintf(stderr, "usage: report_scale PAGES [ROUNDS [WRITES [OUT]]]\n");
    return 2;
  }
  const std::uint64_t pages = std::strtoull(argv[1], nullptr, 10);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
  const int writes = argc > 3 ? std::atoi(argv[3]) : 1;
  const Site site = Site::Make(pages, 12000);
  const char* const to = argc > 4 ? argv[4] : "/dev/null";
  const int null = ::open(to, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (null < 0) {
    std::perror(to);
    return 2;
  }
  std::uint64_t bytes = 0;
  const Output out = Output::ForFunction([&](std::string_view piece) {
    bytes += piece.size();
    return ::write(null, piece.data(), piece.size()) == static_cast<ssize_t>(piece.size());
  });
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    Input in = makeCrawl(site, 7);
    const double made = seconds(t0);
    t0 = std::chrono::steady_clock::now();
    const report::Report rep =
        report::Build("http://127.0.0.1:8000/", std::move(in.Crawl),
                      report::Sitemap(std::move(in.Sitemap)), std::move(in.Statuses));
    const double built = seconds(t0);
    for (int w = 0; w < writes; ++w) {
      bytes = 0;
      t0 = std::chrono::steady_clock::now();
      report::WriteJson(out, rep);
      const double written = seconds(t0);
      rusage ru{};
      getrusage(RUSAGE_SELF, &ru);
      std::printf(
          "round %d: crawl made %.2f s; build %.2f s; write %d %.2f s (%.2f GB/s, %.2f GB); "
          "report phase %.2f s; peak RSS %.0f MB\n",
          r + 1, made, built, w + 1, written, bytes / written / 1e9, bytes / 1e9, built + written,
          ru.ru_maxrss / 1024.0);
      std::fflush(stdout);
    }
    std::fflush(stdout);
  }
  return 0;
}
