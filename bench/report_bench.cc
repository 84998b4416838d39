// Report building and JSON writing over a synthetic crawl of 100,000 pages with
// 30 links each (3 million link occurrences). References measured in the same
// run: the same document by the plain one-thread writer (JsonReference), and a
// copy of the same byte count into a fresh string. Also prints the peak RSS.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_writer.h"
#include "model/crawl_result.h"
#include "model/results.h"
#include "model/url_set.h"
#include "report/build.h"
#include "report/json.h"
#include "report/json_reference.h"
#include "report/report.h"

namespace sitegauge::report {
namespace {

// Each page gets 27 links to pages and 3 to externals, so 100,000 pages give 3,000,000 link
// occurrences. The page pool and the external pool must stay larger than these per-page counts, or
// the loops in synthetic() that draw distinct links would not end.
constexpr int kPages = 100000;
constexpr int kLinksPerPage = 30;
constexpr int kExternalLinksPerPage = 3;
constexpr int kExternalPool = 20000;
constexpr int kSitemapOnly = 5000;

// One crawl with its sitemap and link statuses. All benchmarks share a single const instance, so
// code that hands parts of it over to Build has to copy them first.
struct Input {
  CrawlResult Crawl;
  UrlSet Sitemap;
  Results Statuses;
};

// Deterministic pseudo-random numbers so every run builds the same site.
struct Lcg {
  // The state wraps modulo 2^64, which is well defined for unsigned arithmetic.
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  std::uint32_t Next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Dropping 33 bits keeps the upper 31, so results lie below 2^31. The low bits of a generator
    // with a power-of-two modulus repeat after short periods, which would show in the modulo
    // draws.
    return static_cast<std::uint32_t>(state >> 33);
  }
};

// The page number alone makes the URL unique; sections repeat every 997 pages. Page 1000 becomes
// section-003/page-001000, so text order is not numeric order.
std::string pageUrl(int i) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "https://bench.example/section-%03d/page-%06d.html", i % 997, i);
  return buf;
}

// Spreads the URLs over 50 hosts: number 123 lands on cdn-23 with id=123, and the id keeps it
// distinct from the others on that host.
std::string externalUrl(int i) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "https://cdn-%d.example.org/assets/item?id=%d&ref=site", i % 50,
                i);
  return buf;
}

// Builds the input on the first call and returns the same object afterwards. It is never freed, so
// it stays valid until the process ends and no teardown runs at exit.
const Input& synthetic() {
  static const Input* input = [] {
    auto* in = new Input;
    Lcg rng;
    std::vector<UrlId> pages(kPages);
    for (int i = 0; i < kPages; ++i) pages[i] = in->Crawl.Urls.Intern(pageUrl(i)).Id;
    std::vector<UrlId> externals(kExternalPool);
    for (int i = 0; i < kExternalPool; ++i) externals[i] = in->Crawl.Urls.Intern(externalUrl(i)).Id;
    std::vector<UrlId> links;
    for (int i = 0; i < kPages; ++i) {
      in->Crawl.Visited.push_back(pages[i]);
      links.clear();
      // Draws again on a duplicate until 27 distinct pages are found. The page itself is not
      // excluded, so a page may link to itself.
      while (links.size() < kLinksPerPage - kExternalLinksPerPage) {
        const UrlId link = pages[rng.Next() % kPages];
        if (std::find(links.begin(), links.end(), link) == links.end()) links.push_back(link);
      }
      while (links.size() < kLinksPerPage) {
        const UrlId link = externals[rng.Next() % kExternalPool];
        if (std::find(links.begin(), links.end(), link) == links.end()) links.push_back(link);
      }
      in->Crawl.Outlinks.Add(pages[i], links);
      // Pages 7, 107, 207 and so on fail, 1,000 in all. They still count as visited and keep their
      // outlinks.
      if (i % 100 == 7) in->Crawl.Errors[pages[i]] = Error{"Get \"" + pageUrl(i) + "\": timeout"};
      // Leaves out pages 3, 13, 23 and so on, so 10,000 crawled pages are missing from the sitemap
      // and 90,000 are in it.
      if (i % 10 != 3) in->Sitemap.insert(pageUrl(i));
    }
    // Numbers from 100,000 up belong to no crawled page, so these 5,000 entries are in the sitemap
    // only and bring it to 95,000.
    for (int i = 0; i < kSitemapOnly; ++i) in->Sitemap.insert(pageUrl(kPages + i));
    in->Statuses.reserve(in->Crawl.Urls.Size());
    // Goes through the ids in ascending order, so the status at index id is that of the URL with
    // this id.
    for (std::size_t id = 0; id < in->Crawl.Urls.Size(); ++id) {
      // Ids 0, 50, 100 and so on fail with status 0 and an error text: 2,400 of the 120,000 URLs.
      const bool bad = id % 50 == 0;
      in->Statuses.push_back({.URL = std::string(in->Crawl.Urls.Text(static_cast<UrlId>(id))),
                              .StatusCode = bad ? 0 : 200,
                              .OK = !bad,
                              .Err = bad ? "dial tcp: connection refused" : ""});
    }
    return in;
  }();
  return *input;
}

// Plain appends of texts as array entries, with no escaping and no writer
// state: the floor any JSON writer could reach on the same entries.
void appendRaw(std::string& out, std::string_view s) {
  out.push_back('"');
  out.append(s);
  out.push_back('"');
}

// Starts an array entry: a comma before all but the first, then a new line indented two spaces per
// level, six at depth 3. The caller owns the flag and sets it to true for each new array.
void plainEntry(std::string& out, bool& first, std::size_t depth) {
  if (!first) out.push_back(',');
  first = false;
  out.push_back('\n');
  out.append(2 * depth, ' ');
}

const Report& builtReport() {
  static const Report* report = [] {
    const Input& in = synthetic();
    return new Report(Build("https://bench.example/", in.Crawl, in.Sitemap, in.Statuses));
  }();
  return *report;
}

// Build takes over the crawl and the statuses, so each iteration needs fresh copies, made while
// the clock is stopped. Destroying the report at the end of the loop body does fall into the
// measured time.
void bM_Build(benchmark::State& state) {
  const Input& in = synthetic();
  for (auto _ : state) {
    state.PauseTiming();
    CrawlResult crawl = in.Crawl.Copy();
    Results statuses = in.Statuses;
    state.ResumeTiming();
    Report r = Build("https://bench.example/", std::move(crawl), in.Sitemap, std::move(statuses));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(bM_Build)->Unit(benchmark::kMillisecond);

// The document as the run writes it, in pieces, here into one string.
std::string streamed(const Report& r, std::size_t reserve) {
  std::string doc;
  // With the final size reserved up front, the string need not grow and move its bytes while the
  // writer is being timed.
  doc.reserve(reserve);
  WriteJson(Output::ForString(&doc), r);
  return doc;
}

void BM_WriteJson(benchmark::State& state) {
  const Report& r = builtReport();
  // The size is found once, outside the timed loop, and serves both as the reservation and for the
  // bytes per second.
  const std::size_t size = ToJson(r).size();
  for (auto _ : state) {
    std::string json = streamed(r, size);
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
// Wall time: the formatting runs on threads of the writer's own.
BENCHMARK(BM_WriteJson)->Unit(benchmark::kMillisecond)->UseRealTime();

// The document handed to an output that drops it: the formatting alone, on
// one thread (argument 1) and on the default number (0).
void BM_WriteJsonDropped(benchmark::State& state) {
  const Report& r = builtReport();
  const std::size_t size = ToJson(r).size();
  // Returning true reports each piece as taken, so the writer carries on to the end of the
  // document.
  const Output drop = Output::ForFunction([](std::string_view) { return true; });
  const JsonLimits limits{.Threads = static_cast<unsigned>(state.range(0))};
  for (auto _ : state) WriteJson(drop, r, limits);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteJsonDropped)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same document by the plain writer on one thread.
void bM_JsonReference(benchmark::State& state) {
  const Report& r = builtReport();
  const std::size_t size = ToJson(r).size();
  for (auto _ : state) {
    std::string doc = JsonReference(r);
    benchmark::DoNotOptimize(doc);
  }
  // The rate uses the size from ToJson, which fits this writer as long as both produce the same
  // bytes; printFigures compares them.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(bM_JsonReference)->Unit(benchmark::kMillisecond);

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

// The highest resident size so far, which Linux gives in KiB. It never falls, so a phase shows up
// only by what it adds above all earlier peaks.
long peakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Calls f the given number of times and keeps the shortest run, the one least disturbed by other
// load. f must be repeatable; one that uses up its input may only be given one round.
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

// Figures for the report: each path's best of several rounds, ratios against
// the references, and the memory the phases add on top of the crawl.
void printFigures() {
  const double mb = 1e6;
  // The order of these readings matters: synthetic() and builtReport() do their work on the first
  // call, so each reading takes in exactly one more phase.
  const long rssStart = peakRssKiB();
  const Input& in = synthetic();
  const long rssInput = peakRssKiB();
  const Report& r = builtReport();
  const long rssReport = peakRssKiB();
  // The run's path: the document streamed to a file descriptor in pieces.
  {
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    WriteJson(Output::ForFd(devNull), r);
    ::close(devNull);
  }
  const long rssJson = peakRssKiB();
  // Comes after the reading for the JSON phase, because ToJson holds the whole document in memory
  // and would raise the peak.
  const std::size_t size = ToJson(r).size();

  double build = 1e9;
  for (int round = 0; round < 5; ++round) {
    CrawlResult crawl = in.Crawl.Copy();
    // One round per call, since the lambda moves the crawl away and a second round would build
    // from what is left. The outer loop makes a new copy, untimed, for each of the five rounds.
    const double took = bestSeconds(1, [&] {
      Report built = Build("https://bench.example/", std::move(crawl), in.Sitemap, Results{});
      benchmark::DoNotOptimize(built);
    });
    build = std::min(build, took);
  }
  const double toJson = bestSeconds(7, [&] {
    std::string doc = streamed(r, size);
    benchmark::DoNotOptimize(doc);
  });
  const double plain = bestSeconds(3, [&] {
    std::string doc = JsonReference(r);
    benchmark::DoNotOptimize(doc);
  });
  const std::string source = ToJson(r);
  // A mismatch only changes the text printed below; it does not stop the run or alter the exit
  // code.
  const bool same = source == JsonReference(r);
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
  // 25 passes over 120,000 texts write 3,000,000 strings, as many as the crawl has link
  // occurrences.
  constexpr int kRepeats = 25;
  // Zero in the first round, so that round's string grows as it goes. Later rounds reserve the
  // exact size, and taking the best of five lets the slow first one drop out.
  std::size_t writerBytes = 0;
  const double writer = bestSeconds(5, [&] {
    std::string doc;
    doc.reserve(writerBytes);
    JsonWriter w(&doc);
    // Two objects around an array put the strings at depth 3, the depth the plain version below
    // passes to plainEntry.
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
  // Has to run after the writer's rounds, which set writerBytes for the reservation here.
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

  const std::size_t occurrences = in.Crawl.Outlinks.Links();
  std::printf("\nsynthetic crawl: %d pages, %zu URLs, %zu link occurrences, %zu statuses\n", kPages,
              in.Crawl.Urls.Size(), occurrences, in.Statuses.size());
  std::printf("JSON document: %.1f MB\n", size / mb);
  std::printf("Build (taking the crawl over, no statuses): %.1f ms\n", build * 1e3);
  std::printf("WriteJson:            %8.1f ms  %7.0f MB/s\n", toJson * 1e3, size / mb / toJson);
  // The speed ratio is reference time over writer time: 800 ms against 200 ms prints 4.00x, and a
  // value below 1 means the reference was faster.
  std::printf("JsonReference (ref):  %8.1f ms  %7.0f MB/s  WriteJson at %.2fx its speed; %s\n",
              plain * 1e3, size / mb / plain, plain / toJson,
              same ? "the same bytes" : "OTHER BYTES THAN THE REFERENCE");
  std::printf("string copy (ref):    %8.1f ms  %7.0f MB/s  WriteJson at %.2fx its speed\n",
              copy * 1e3, size / mb / copy, copy / toJson);
  std::printf(
      "writer alone, escaping each of %zu strings (%.1f MB): %7.0f MB/s; "
      "plain appends of the same (ref) %7.0f MB/s; writer at %.2fx\n",
      texts.size() * kRepeats, writerBytes / mb, writerBytes / mb / writer,
      writerBytes / mb / writerPlain, writerPlain / writer);
  std::printf(
      "peak RSS: start %.1f MB, after input %.1f MB, after Build %.1f MB (+%.1f), "
      "after WriteJson to /dev/null %.1f MB (+%.1f; JSON %.1f MB)\n",
      rssStart / 1024.0, rssInput / 1024.0, rssReport / 1024.0, (rssReport - rssInput) / 1024.0,
      rssJson / 1024.0, (rssJson - rssReport) / 1024.0, size / mb);
  std::printf("peak RSS at end of figures: %.1f MB\n\n", peakRssKiB() / 1024.0);
}

}  // namespace
}  // namespace sitegauge::report

int main(int argc, char** argv) {
  // Runs before the benchmarks, whose copies and documents would otherwise already have raised the
  // peak memory. It also precedes argument parsing, so the figures appear whatever filter is
  // given, even when an unknown argument then ends the program with 1.
  sitegauge::report::printFigures();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
