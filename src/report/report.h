// The report: what the crawl visited beside what the sitemap lists, with the
// crawl errors, the link statuses and the link graph in both directions.
// Build, PrintText and ToJson run on one thread; a Report is not shared.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/output.h"
#include "common/types.h"

namespace sitegauge::report {

// A map from a URL to a list of URLs, keys ascending byte-wise, stored flat so
// that a large link graph costs one id per link occurrence: the list of entry i
// is Values[Offsets[i] .. Offsets[i + 1]). Every id names a text of *Urls.
struct UrlListMap {
  const UrlTable* Urls = nullptr;
  std::vector<UrlId> Keys;
  std::vector<std::size_t> Offsets;  // Keys.size() + 1 entries once built
  std::vector<UrlId> Values;

  [[nodiscard]] std::size_t Size() const { return Keys.size(); }
  [[nodiscard]] bool Empty() const { return Keys.empty(); }
  [[nodiscard]] std::string_view Text(UrlId id) const { return Urls->Text(id); }
  [[nodiscard]] std::string_view Key(std::size_t i) const { return Text(Keys[i]); }
  [[nodiscard]] std::span<const UrlId> List(std::size_t i) const {
    return {Values.data() + Offsets[i], Offsets[i + 1] - Offsets[i]};
  }
};

struct CrawlError {
  std::string_view Url;
  std::string_view Message;
};

// Every list of URL texts is sorted ascending byte-wise and holds each text
// once; so are the keys of CrawlErrors, PageOutlinks and LinkSources. The lists
// inside LinkSources are sorted as well. The views and ids refer to the texts
// of the crawl result and the sitemap set that Build received.
struct Report {
  std::string Target;
  std::vector<std::string_view> CrawledURLs;
  std::vector<std::string_view> SitemapURLs;
  std::vector<CrawlError> CrawlErrors;
  Results LinkStatuses;
  UrlListMap PageOutlinks;
  UrlListMap LinkSources;
  std::vector<std::string_view> MissingInSitemap;
  std::vector<std::string_view> InSitemapNotCrawled;
};

// Builds the report. The Report refers to the texts of crawl.Urls, the error
// messages of crawl.Errors and the texts of sitemap without copying them: crawl
// and sitemap must outlive it and stay unchanged. check is taken over without a
// copy, in its order. Each set is sorted once; time is O(n log n) in the number
// of distinct URLs plus O(k log k) per page with k links.
[[nodiscard]] Report Build(std::string_view target, const CrawlResult& crawl, const UrlSet& sitemap,
                           Results check);

// The six-line text summary, each line one write to w.
void PrintText(const Output& w, const Report& r);

// The indented JSON document, with its trailing newline.
[[nodiscard]] std::string ToJson(const Report& r);

}  // namespace sitegauge::report
