#include "driver/run.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "common/strings.h"
#include "crawler/crawler.h"
#include "driver/flags.h"
#include "driver/progress.h"
#include "http/client.h"
#include "linkcheck/linkcheck.h"
#include "model/crawl_result.h"
#include "model/results.h"
#include "model/url_set.h"
#include "report/build.h"
#include "report/json.h"
#include "report/report.h"
#include "report/summary.h"
#include "sitegauge_version.h"
#include "sitemap/sitemap.h"

namespace sitegauge::driver {
namespace {

long long ll(std::int64_t v) { return static_cast<long long>(v); }

}  // namespace

int Run(const std::vector<std::string>& argv, const Output& out, const Output& err) {
  const std::string programName = argv.empty() ? "" : argv[0];
  const std::vector<std::string> args(argv.empty() ? argv.end() : argv.begin() + 1, argv.end());

  // A version request is no flag of the listing, so the listing stays as it
  // is; only the word alone asks for it.
  if (args.size() == 1 && (args[0] == "--version" || args[0] == "-version")) {
    out.Write(std::string("sitegauge ") + SITEGAUGE_BUILD_VERSION + "\n");
    return 0;
  }
  ParseResult parsed = ParseFlags(args);
  if (parsed.Help) {
    err.Write(Usage(programName));
    return 0;
  }
  if (parsed.Err) {
    err.Write(parsed.Err->Message + "\n" + Usage(programName));
    return 2;
  }
  const Options& o = parsed.Opts;
  const std::string& target = o.Target;  // untrimmed from here on
  if (TrimSpace(target).empty()) {
    err.Write("-target is required\n" + Usage(programName));
    return 2;
  }

  http::ClientOptions clientOptions;
  clientOptions.Timeout = o.Timeout;
  clientOptions.Target = TrimSpace(target);
  http::Client client(std::move(clientOptions));
  err.Write("Starting crawl of " + target + Format(" (depth: %lld)...\n", ll(o.MaxDepth)));

  // Declared before the progress line so that they outlive its thread: it
  // reads the values and the URL texts that the crawl result owns.
  ProgressValues progress;
  CrawlResult crawl;
  std::optional<ProgressLine> progressLine;
  if (!o.Quiet) progressLine.emplace(progress, err);

  // The phases get a context that is never cancelled.
  const std::stop_token ctx;
  const int concurrency = static_cast<int>(o.Concurrency);  // 1 to 256, as parsed

  // Crawl phase. The callbacks take no lock and never wait.
  const crawler::VisitedCallback visitedCallback = [&progress](const std::string_view& u,
                                                               std::int64_t, std::int64_t pending) {
    progress.urlsVisited.fetch_add(1, std::memory_order_relaxed);
    progress.pendingTasks.store(pending, std::memory_order_relaxed);
    progress.currentURL.store(&u, std::memory_order_release);
  };
  const crawler::ErrorCallback errorCallback = [&progress](const std::string_view& u, const Error&,
                                                           std::int64_t pending) {
    progress.urlsErrored.fetch_add(1, std::memory_order_relaxed);
    progress.pendingTasks.store(pending, std::memory_order_relaxed);
    progress.currentURL.store(&u, std::memory_order_release);
  };
  // The text summary only counts, so the crawl keeps no lists of links for it.
  const bool json = o.Output == "json";
  crawl = crawler::Crawl(ctx, target, o.MaxDepth, concurrency, o.SameHostOnly, client, o.UserAgent,
                         visitedCallback, errorCallback,
                         json ? crawler::Outlinks::kListed : crawler::Outlinks::kLinkedOnly);
  if (!o.Quiet) {
    err.Write(Format("\rCrawl complete! URLs visited: %lld | Errors: %lld\n",
                     ll(progress.urlsVisited.load()), ll(progress.urlsErrored.load())));
  }

  // Sitemap phase: "not found" leaves the set empty and is not reported. The
  // sitemaps an index names are read by as many workers as the crawl had. The
  // URLs are interned into the crawl's table as they are read, so a sitemap
  // that lists the crawled pages costs a few bytes a URL.
  err.Write("Fetching sitemap...\n");
  report::Sitemap smURLs;
  {
    UrlSet found = sitemap::FetchAll(ctx, target, client, o.UserAgent,
                                     {.Workers = concurrency, .Table = &crawl.Urls})
                       .Urls;
    smURLs = report::Sitemap(InternAll(crawl.Urls, std::move(found)));
  }
  // Nothing looks a URL up from here on.
  crawl.Urls.ReleaseIndex();

  // Link-check phase. The pending count and current URL keep the crawl's values.
  // The statuses view the URL texts of the crawl's table, which the report
  // keeps; the list of them is dropped once checked.
  Results statuses;
  {
    const std::vector<UrlId> urls = crawl.VisitedAndLinked();
    err.Write(Format("Checking %zu links...\n", urls.size()));
    progress.urlsVisited.store(0);
    progress.urlsErrored.store(0);
    const linkcheck::ProgressCallback linkCheckCallback = [&progress](bool ok) {
      (ok ? progress.urlsVisited : progress.urlsErrored).fetch_add(1, std::memory_order_relaxed);
    };
    statuses = linkcheck::Check(ctx, crawl.Urls, urls, concurrency, client, o.UserAgent,
                                linkCheckCallback);
  }
  if (!o.Quiet) {
    err.Write(Format("\rLink checking complete! OK: %lld | Errors: %lld\n",
                     ll(progress.urlsVisited.load()), ll(progress.urlsErrored.load())));
  }

  // Report phase. The report takes the crawl's table over and renumbers its
  // texts in place, so the progress line lets go of them first.
  err.Write("Building report...\n");
  if (progressLine) progressLine->KeepCurrentURL();
  if (json) {
    const report::Report reports =
        report::Build(target, std::move(crawl), std::move(smURLs), std::move(statuses));
    report::WriteJson(out, reports);
  } else {
    report::PrintText(out,
                      report::Summarize(target, std::move(crawl), std::move(smURLs), statuses));
  }

  // cancel: the progress thread wakes at once and is joined before the crawl
  // result it reads from goes away.
  progressLine.reset();
  return 0;
}

}  // namespace sitegauge::driver
