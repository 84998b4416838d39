// report_gen: writes a synthetic sitegauge JSON report of a chosen size to
// standard output, in the tool's own form (the common JSON writer, the report's
// members in their order, every list and map sorted), for measuring the report
// viewer on reports far larger than a test site gives.
//
// usage: report_gen PAGES LINKS_PER_PAGE [--no-sitemap]
//
// The site: PAGES crawled pages, each linking to LINKS_PER_PAGE others (three
// in four on the site, the rest to a pool of external URLs); one link target
// in a hundred is a page that is gone (404), one external URL in fifty gives
// no response and one in a hundred a 500; one page in a thousand failed to
// load. The sitemap lists 97% of the pages, a few hundred orphans, and one
// page in two hundred with a trailing slash (one page written two ways).
// With --no-sitemap there is no sitemap, so every page is missing from it.
// Prints the counts it wrote to standard error.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_writer.h"
#include "common/sink.h"
#include "report/document.h"

namespace {

using sitegauge::JsonWriter;
using namespace sitegauge::report;

// Deterministic pseudo-random numbers, so every run writes the same report.
struct Lcg {
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  std::uint32_t Next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 33);
  }
};

// Link targets are numbered: pages first, then the gone pages, then the
// external URLs. Zero-padded numbers make text order the numeric order
// within each kind, and the kinds' prefixes keep that order across them:
// "https://bench.example/docs/" < "https://bench.example/gone/" <
// "https://cdn-...".
struct Site {
  std::uint32_t Pages;
  std::uint32_t Gone;
  std::uint32_t External;

  [[nodiscard]] std::string Url(std::uint32_t id) const {
    char buf[128];
    if (id < Pages) {
      std::snprintf(buf, sizeof buf, "https://bench.example/docs/%07u-guide-to-monitoring-things",
                    id);
    } else if (id < Pages + Gone) {
      std::snprintf(buf, sizeof buf, "https://bench.example/gone/%07u-an-old-page", id - Pages);
    } else {
      const std::uint32_t e = id - Pages - Gone;
      std::snprintf(buf, sizeof buf, "https://cdn-%02u.example.org/assets/item-%07u?ref=site&v=2",
                    static_cast<unsigned>(std::uint64_t{e} * 40 / External), e);
    }
    return buf;
  }
  [[nodiscard]] std::uint32_t Ids() const { return Pages + Gone + External; }
};

int statusOf(const Site& site, std::uint32_t id) {
  if (id >= site.Pages && id < site.Pages + site.Gone) return 404;
  if (id >= site.Pages + site.Gone) {
    const std::uint32_t e = id - site.Pages - site.Gone;
    if (e % 50 == 7) return 0;
    if (e % 100 == 13) return 500;
  }
  return 200;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PAGES LINKS_PER_PAGE [--no-sitemap]\n", argv[0]);
    return 2;
  }
  const auto pages = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const auto perPage = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const bool sitemap = !(argc > 3 && std::strcmp(argv[3], "--no-sitemap") == 0);
  const Site site{.Pages = pages,
                  .Gone = std::max<std::uint32_t>(1, pages / 100),
                  .External = std::max<std::uint32_t>(1, pages / 4)};
  const auto crawled = [&](std::uint32_t id) { return id < site.Pages + site.Gone; };
  const auto failed = [&](std::uint32_t id) { return id < site.Pages && id % 1000 == 999; };

  // The link graph as (page, link) pairs, each page's links distinct.
  Lcg rng;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  edges.reserve(static_cast<std::size_t>(pages) * perPage);
  std::vector<std::uint32_t> links;
  for (std::uint32_t p = 0; p < pages; ++p) {
    if (failed(p)) continue;
    links.clear();
    while (links.size() < perPage) {
      const std::uint32_t r = rng.Next();
      std::uint32_t target;
      if (r % 4 != 0) {
        target = r % 100 == 1 ? site.Pages + rng.Next() % site.Gone : rng.Next() % site.Pages;
      } else {
        target = site.Pages + site.Gone + rng.Next() % site.External;
      }
      if (std::find(links.begin(), links.end(), target) == links.end()) links.push_back(target);
    }
    std::sort(links.begin(), links.end());
    for (const std::uint32_t l : links) edges.emplace_back(p, l);
  }

  sitegauge::Sink sink = sitegauge::Sink::ToFd(1, "standard output");
  JsonWriter w(&sink.Buffer());
  w.BeginObject();
  w.Key(MemberName(kTarget));
  w.String("https://bench.example/");

  w.Key(MemberName(kCrawledUrls));
  w.BeginArray();
  for (std::uint32_t id = 0; id < site.Ids(); ++id) {
    if (!crawled(id)) continue;
    w.String(site.Url(id));
    sink.Drain();
  }
  w.End();

  // The sitemap's spellings: most pages as crawled, one in two hundred with
  // a slash appended, and orphans that no link reaches.
  std::vector<std::string> inSitemap;
  std::vector<std::string> missing;
  std::vector<std::string> notCrawled;
  if (sitemap) {
    for (std::uint32_t p = 0; p < pages; ++p) {
      if (p % 33 == 5) continue;
      inSitemap.push_back(p % 200 == 3 ? site.Url(p) + "/" : site.Url(p));
    }
    for (std::uint32_t o = 0; o < std::max<std::uint32_t>(1, pages / 1000); ++o) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "https://bench.example/orphans/%07u", o);
      inSitemap.emplace_back(buf);
    }
    std::sort(inSitemap.begin(), inSitemap.end());
    w.Key(MemberName(kSitemapUrls));
    w.BeginArray();
    for (const std::string& u : inSitemap) {
      w.String(u);
      sink.Drain();
    }
    w.End();
  }
  for (std::uint32_t id = 0; id < site.Pages + site.Gone; ++id) {
    if (!sitemap || id >= site.Pages || id % 33 == 5 || id % 200 == 3)
      missing.push_back(site.Url(id));
  }
  for (const std::string& u : inSitemap) {
    if (u.ends_with("/") || u.find("/orphans/") != std::string::npos) notCrawled.push_back(u);
  }

  if (pages >= 1000) {
    w.Key(MemberName(kCrawlErrors));
    w.BeginObject();
    for (std::uint32_t p = 0; p < pages; ++p) {
      if (!failed(p)) continue;
      const std::string url = site.Url(p);
      w.Key(url);
      w.String("Get \"" + url +
               "\": context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
    }
    w.End();
  }

  // Every URL the crawl saw, in a shuffled order as the checks finish.
  std::vector<std::uint32_t> checked(site.Ids());
  for (std::uint32_t id = 0; id < site.Ids(); ++id) checked[id] = id;
  for (std::size_t i = checked.size(); i > 1; --i)
    std::swap(checked[i - 1], checked[rng.Next() % i]);
  w.Key(MemberName(kLinkStatuses));
  w.BeginArray();
  std::uint64_t broken = 0;
  for (const std::uint32_t id : checked) {
    const int status = failed(id) ? 0 : statusOf(site, id);
    const std::string url = site.Url(id);
    w.BeginObject();
    w.Key(kStatusUrl);
    w.String(url);
    w.Key(kStatusCode);
    w.Int(status);
    w.Key(kStatusOk);
    w.Bool(status >= 200 && status <= 399);
    if (status == 0) {
      w.Key(kStatusError);
      w.String("Head \"" + url + "\": dial tcp 192.0.2.1:443: connect: connection refused");
    }
    w.End();
    broken += status >= 200 && status <= 399 ? 0 : 1;
    sink.Drain();
  }
  w.End();

  w.Key(MemberName(kPageOutlinks));
  w.BeginObject();
  for (std::size_t i = 0; i < edges.size();) {
    const std::uint32_t page = edges[i].first;
    w.Key(site.Url(page));
    w.BeginArray();
    for (; i < edges.size() && edges[i].first == page; ++i) w.String(site.Url(edges[i].second));
    w.End();
    sink.Drain();
  }
  w.End();

  std::sort(edges.begin(), edges.end(), [](const auto& a, const auto& b) {
    return std::pair(a.second, a.first) < std::pair(b.second, b.first);
  });
  w.Key(MemberName(kLinkSources));
  w.BeginObject();
  for (std::size_t i = 0; i < edges.size();) {
    const std::uint32_t link = edges[i].second;
    w.Key(site.Url(link));
    w.BeginArray();
    for (; i < edges.size() && edges[i].second == link; ++i) w.String(site.Url(edges[i].first));
    w.End();
    sink.Drain();
  }
  w.End();

  const auto list = [&](Member key, const std::vector<std::string>& urls) {
    if (urls.empty()) return;
    w.Key(MemberName(key));
    w.BeginArray();
    for (const std::string& u : urls) {
      w.String(u);
      sink.Drain();
    }
    w.End();
  };
  list(kMissingInSitemap, missing);
  list(kInSitemapNotCrawled, notCrawled);
  w.End();
  sink.Append("\n");
  if (const auto failure = sink.Finish()) {
    std::fprintf(stderr, "report_gen: %s\n", failure->Message.c_str());
    return 1;
  }
  std::fprintf(
      stderr,
      "report_gen: %llu bytes; %u pages, %zu link occurrences, %u URLs checked, %llu broken, "
      "%zu missing in sitemap, %zu in sitemap not crawled\n",
      static_cast<unsigned long long>(sink.Handed()), pages, edges.size(), site.Ids(),
      static_cast<unsigned long long>(broken), missing.size(), notCrawled.size());
  return 0;
}
