// The report: what the crawl visited beside what the sitemap lists, with the
// crawl errors, the link statuses and the link graph in both directions.
// Build, PrintText and ToJson run on one thread; a Report is not shared.
#pragma once

#include <string>
#include <string_view>

#include "common/output.h"
#include "common/types.h"

namespace sitegauge::report {

// Placeholder layout; the report package settles it.
struct Report {
  std::string Target;
};

// Builds the report. The Report refers to the texts of crawl.Urls and of
// sitemap: both must outlive it. check is taken over without a copy.
[[nodiscard]] Report Build(std::string_view target, const CrawlResult& crawl,
                           const UrlSet& sitemap, Results check);

// The six-line text summary, each line one write to w.
void PrintText(const Output& w, const Report& r);

// The indented JSON document, with its trailing newline.
[[nodiscard]] std::string ToJson(const Report& r);

}  // namespace sitegauge::report
