// Report building and JSON writing over a synthetic crawl of 100,000 pages with
// 30 links each (3 million link occurrences). References measured in the same
// run: the same document written by plain appends without escaping, and a copy
// of the same byte count into a fresh string. Also prints the peak RSS.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_writer.h"
#include "common/types.h"
#include "report/report.h"

namespace sitegauge::report {
namespace {

constexpr int kPages = 100000;
constexpr int kLinksPerPage = 30;
constexpr int kExternalLinksPerPage = 3;
constexpr int kExternalPool = 20000;
constexpr int kSitemapOnly = 5000;

struct Input {
  CrawlResult Crawl;
  UrlSet Sitemap;
  Results Statuses;
};

// Deterministic pseudo-random numbers so every run builds the same site.
struct Lcg {
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  std::uint32_t Next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 33);
  }
};

std::string pageUrl(int i) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "https://bench.example/section-%03d/page-%06d.html", i % 997, i);
  return buf;
}

std::string externalUrl(int i) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "https://cdn-%d.example.org/assets/item?id=%d&ref=site", i % 50,
                i);
  return buf;
}

const Input& synthetic() {
  static const Input* input = [] {
    auto* in = new Input;
    Lcg rng;
    std::vector<UrlId> pages(kPages);
    for (int i = 0; i < kPages; ++i) pages[i] = in->Crawl.Urls.Intern(pageUrl(i)).Id;
    std::vector<UrlId> externals(kExternalPool);
    for (int i = 0; i < kExternalPool; ++i) externals[i] = in->Crawl.Urls.Intern(externalUrl(i)).Id;
    for (int i = 0; i < kPages; ++i) {
      in->Crawl.Visited.push_back(pages[i]);
      std::vector<UrlId>& links = in->Crawl.Outlinks[pages[i]];
      links.reserve(kLinksPerPage);
      while (links.size() < kLinksPerPage - kExternalLinksPerPage) {
        const UrlId link = pages[rng.Next() % kPages];
        if (std::find(links.begin(), links.end(), link) == links.end()) links.push_back(link);
      }
      while (links.size() < kLinksPerPage) {
        const UrlId link = externals[rng.Next() % kExternalPool];
        if (std::find(links.begin(), links.end(), link) == links.end()) links.push_back(link);
      }
      if (i % 100 == 7) in->Crawl.Errors[pages[i]] = Error{"Get \"" + pageUrl(i) + "\": timeout"};
      if (i % 10 != 3) in->Sitemap.insert(pageUrl(i));
    }
    for (int i = 0; i < kSitemapOnly; ++i) in->Sitemap.insert(pageUrl(kPages + i));
    in->Statuses.reserve(in->Crawl.Urls.Size());
    for (std::size_t id = 0; id < in->Crawl.Urls.Size(); ++id) {
      const bool bad = id % 50 == 0;
      in->Statuses.push_back({.URL = in->Crawl.Urls.Text(static_cast<UrlId>(id)),
                              .StatusCode = bad ? 0 : 200,
                              .OK = !bad,
                              .Err = bad ? "dial tcp: connection refused" : ""});
    }
    return in;
  }();
  return *input;
}

// The same document as ToJson, written by plain appends with no escaping and
// no writer state: the floor any JSON writer could reach on this data.
void appendRaw(std::string& out, std::string_view s) {
  out.push_back('"');
  out.append(s);
  out.push_back('"');
}

void plainEntry(std::string& out, bool& first, std::size_t depth) {
  if (!first) out.push_back(',');
  first = false;
  out.push_back('\n');
  out.append(2 * depth, ' ');
}

void plainList(std::string& out, const std::vector<std::string_view>& list) {
  out.push_back('[');
  bool first = true;
  for (const std::string_view s : list) {
    plainEntry(out, first, 2);
    appendRaw(out, s);
  }
  out.append("\n  ]");
}

void plainMap(std::string& out, const UrlListMap& map) {
  out.push_back('{');
  bool first = true;
  for (std::size_t i = 0; i < map.Size(); ++i) {
    plainEntry(out, first, 2);
    appendRaw(out, map.Key(i));
    out.append(": [");
    bool firstValue = true;
    for (const UrlId id : map.List(i)) {
      plainEntry(out, firstValue, 3);
      appendRaw(out, map.Text(id));
    }
    out.append("\n    ]");
  }
  out.append("\n  }");
}

std::string plainDocument(const Report& r, std::size_t reserve) {
  std::string out;
  out.reserve(reserve);
  out.append("{\n  \"target\": ");
  appendRaw(out, r.Target);
  out.append(",\n  \"crawledUrls\": ");
  plainList(out, r.CrawledURLs);
  out.append(",\n  \"sitemapUrls\": ");
  plainList(out, r.SitemapURLs);
  out.append(",\n  \"crawlErrors\": {");
  bool first = true;
  for (const CrawlError& e : r.CrawlErrors) {
    plainEntry(out, first, 2);
    appendRaw(out, e.Url);
    out.append(": ");
    appendRaw(out, e.Message);
  }
  out.append("\n  },\n  \"linkStatuses\": [");
  first = true;
  for (const LinkStatus& s : r.LinkStatuses) {
    plainEntry(out, first, 2);
    out.append("{\n      \"url\": ");
    appendRaw(out, s.URL);
    out.append(",\n      \"statusCode\": ").append(std::to_string(s.StatusCode));
    out.append(",\n      \"ok\": ").append(s.OK ? "true" : "false");
    if (!s.Err.empty()) {
      out.append(",\n      \"error\": ");
      appendRaw(out, s.Err);
    }
    out.append("\n    }");
  }
  out.append("\n  ],\n  \"pageOutlinks\": ");
  plainMap(out, r.PageOutlinks);
  out.append(",\n  \"linkSources\": ");
  plainMap(out, r.LinkSources);
  out.append(",\n  \"missingInSitemap\": ");
  plainList(out, r.MissingInSitemap);
  out.append(",\n  \"inSitemapNotCrawled\": ");
  plainList(out, r.InSitemapNotCrawled);
  out.append("\n}\n");
  return out;
}

const Report& builtReport() {
  static const Report* report = [] {
    const Input& in = synthetic();
    return new Report(Build("https://bench.example/", in.Crawl, in.Sitemap, in.Statuses));
  }();
  return *report;
}

void bM_Build(benchmark::State& state) {
  const Input& in = synthetic();
  for (auto _ : state) {
    state.PauseTiming();
    Results statuses = in.Statuses;
    state.ResumeTiming();
    Report r = Build("https://bench.example/", in.Crawl, in.Sitemap, std::move(statuses));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(bM_Build)->Unit(benchmark::kMillisecond);

void bM_ToJson(benchmark::State& state) {
  const Report& r = builtReport();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string json = ToJson(r);
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(bM_ToJson)->Unit(benchmark::kMillisecond);

void bM_PlainAppendReference(benchmark::State& state) {
  const Report& r = builtReport();
  const std::size_t size = ToJson(r).size();
  for (auto _ : state) {
    std::string doc = plainDocument(r, size + size / 64);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(bM_PlainAppendReference)->Unit(benchmark::kMillisecond);

void bM_CopyReference(benchmark::State& state) {
  const std::string json = ToJson(builtReport());
  for (auto _ : state) {
    std::string copy;
    copy.reserve(json.size());
    copy.append(json);
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}
BENCHMARK(bM_CopyReference)->Unit(benchmark::kMillisecond);

long peakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

template <typename F>
double bestSeconds(int rounds, F&& f) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

std::size_t reportBytes(const Report& r) {
  const auto map = [](const UrlListMap& m) {
    return m.Keys.capacity() * sizeof(UrlId) + m.Offsets.capacity() * sizeof(std::size_t) +
           m.Values.capacity() * sizeof(UrlId);
  };
  return sizeof(Report) +
         (r.CrawledURLs.capacity() + r.SitemapURLs.capacity() + r.MissingInSitemap.capacity() +
          r.InSitemapNotCrawled.capacity()) *
             sizeof(std::string_view) +
         r.CrawlErrors.capacity() * sizeof(CrawlError) + map(r.PageOutlinks) + map(r.LinkSources);
}

// Figures for the report: each path's best of several rounds, ratios against
// the references, and the memory the phases add on top of the crawl.
void printFigures() {
  const double mb = 1e6;
  const long rssStart = peakRssKiB();
  const Input& in = synthetic();
  const long rssInput = peakRssKiB();
  const Report& r = builtReport();
  const long rssReport = peakRssKiB();
  std::string json = ToJson(r);
  const long rssJson = peakRssKiB();
  const std::size_t size = json.size();
  const std::size_t reserved = json.capacity();
  json = std::string();

  const double build = bestSeconds(5, [&] {
    Report built = Build("https://bench.example/", in.Crawl, in.Sitemap, Results{});
    benchmark::DoNotOptimize(built);
  });
  const double toJson = bestSeconds(7, [&] {
    std::string doc = ToJson(r);
    benchmark::DoNotOptimize(doc);
  });
  const double plain = bestSeconds(7, [&] {
    std::string doc = plainDocument(r, size + size / 64);
    benchmark::DoNotOptimize(doc);
  });
  const std::string source = ToJson(r);
  const double copy = bestSeconds(7, [&] {
    std::string doc;
    doc.reserve(source.size());
    doc.append(source);
    benchmark::DoNotOptimize(doc);
  });

  // The writer alone: every string escaped as it is written, from texts that
  // lie in order in memory, against plain appends of the same entries.
  std::vector<std::string> texts;
  for (std::size_t id = 0; id < in.Crawl.Urls.Size(); ++id) {
    texts.emplace_back(in.Crawl.Urls.Text(static_cast<UrlId>(id)));
  }
  constexpr int kRepeats = 25;
  std::size_t writerBytes = 0;
  const double writer = bestSeconds(5, [&] {
    std::string doc;
    doc.reserve(writerBytes);
    JsonWriter w(&doc);
    w.BeginObject();
    w.Key("k");
    w.BeginObject();
    w.Key("k");
    w.BeginArray();
    for (int rep = 0; rep < kRepeats; ++rep) {
      for (const std::string& t : texts) w.String(t);
    }
    w.End();
    w.End();
    w.End();
    writerBytes = doc.size();
    benchmark::DoNotOptimize(doc);
  });
  const double writerPlain = bestSeconds(5, [&] {
    std::string doc;
    doc.reserve(writerBytes);
    doc.append("{\n  \"k\": {\n    \"k\": [");
    bool first = true;
    for (int rep = 0; rep < kRepeats; ++rep) {
      for (const std::string& t : texts) {
        plainEntry(doc, first, 3);
        appendRaw(doc, t);
      }
    }
    doc.append("\n    ]\n  }\n}");
    benchmark::DoNotOptimize(doc);
  });

  std::size_t occurrences = r.PageOutlinks.Values.size();
  std::printf("\nsynthetic crawl: %d pages, %zu URLs, %zu link occurrences, %zu statuses\n", kPages,
              in.Crawl.Urls.Size(), occurrences, in.Statuses.size());
  std::printf("JSON document: %.1f MB (%.1f MB reserved up front)\n", size / mb, reserved / mb);
  std::printf("Build (without taking over statuses): %.1f ms\n", build * 1e3);
  std::printf("ToJson:               %8.1f ms  %7.0f MB/s\n", toJson * 1e3, size / mb / toJson);
  std::printf("plain appends (ref):  %8.1f ms  %7.0f MB/s  ToJson at %.2fx its speed\n",
              plain * 1e3, size / mb / plain, plain / toJson);
  std::printf("string copy (ref):    %8.1f ms  %7.0f MB/s  ToJson at %.2fx its speed\n", copy * 1e3,
              size / mb / copy, copy / toJson);
  std::printf(
      "writer alone, escaping each of %zu strings (%.1f MB): %7.0f MB/s; "
      "plain appends of the same (ref) %7.0f MB/s; writer at %.2fx\n",
      texts.size() * kRepeats, writerBytes / mb, writerBytes / mb / writer,
      writerBytes / mb / writerPlain, writerPlain / writer);
  std::printf("report structure: %.1f MB (%.1f bytes per link occurrence, both directions)\n",
              reportBytes(r) / mb, static_cast<double>(reportBytes(r)) / occurrences);
  std::printf(
      "peak RSS: start %.1f MB, after input %.1f MB, after Build %.1f MB (+%.1f), "
      "after ToJson %.1f MB (+%.1f; JSON %.1f MB)\n",
      rssStart / 1024.0, rssInput / 1024.0, rssReport / 1024.0, (rssReport - rssInput) / 1024.0,
      rssJson / 1024.0, (rssJson - rssReport) / 1024.0, size / mb);
  std::printf("peak RSS at end of figures: %.1f MB\n\n", peakRssKiB() / 1024.0);
}

}  // namespace
}  // namespace sitegauge::report

int main(int argc, char** argv) {
  sitegauge::report::printFigures();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
