// Build: the report of a crawl, its URLs renumbered in text order, so that
// every sorted list of the report is read off in id order. The texts are
// sorted once, on all cores; everything after sorts ranks as integers.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "model/crawl_result.h"
#include "model/results.h"
#include "model/url_set.h"
#include "model/url_table.h"
#include "report/report.h"

namespace sitegauge::report {

// The sitemap's URLs as Build takes them: a set of texts, or (as the driver
// keeps them, so that the set's own texts can go once it is read) the ids in
// the crawl's table that InternAll gave for them.
struct Sitemap {
  Sitemap() = default;
  Sitemap(const UrlSet& texts) : Texts(&texts) {}  // NOLINT: implicit on purpose
  explicit Sitemap(std::vector<UrlId> ids) : Ids(std::move(ids)) {}

  const UrlSet* Texts = nullptr;
  std::vector<UrlId> Ids;
};

// Builds the report, taking over crawl (nothing is copied) and check; crawl's
// table is renumbered in place, so nothing may read its texts meanwhile, and
// its index goes (a caller that looks nothing up after the sitemap lets it go
// sooner). Each set is sorted once: time is O(n log n) in the number of
// distinct URLs plus O(k log k) per page with k links.
[[nodiscard]] Report Build(std::string_view target, CrawlResult&& crawl, Sitemap sitemap,
                           Results check);
// The same for a crawl that the caller keeps: it works on a copy.
[[nodiscard]] Report Build(std::string_view target, const CrawlResult& crawl, Sitemap sitemap,
                           Results check);

// The marks (Report::kVisited, Report::kInSitemap) of every URL of crawl's
// table, by its id, the sitemap's texts interned into it first; the lists
// they come from go.
[[nodiscard]] std::vector<std::uint8_t> MarkURLs(CrawlResult& crawl, Sitemap& sitemap);

}  // namespace sitegauge::report
