// The six-line text summary of a run, and the counts it needs, which a run
// that prints only the summary makes without building the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/output.h"
#include "model/crawl_result.h"
#include "model/results.h"
#include "report/build.h"
#include "report/report.h"

namespace sitegauge::report {

// The counts of the text summary, which need neither the texts sorted nor
// the link graph.
struct Summary {
  std::string Target;
  std::size_t Crawled = 0;
  std::size_t Sitemap = 0;
  std::size_t LinksChecked = 0;
  std::size_t Missing = 0;
  std::size_t NotCrawled = 0;
};

// The summary of what Build would make of the same crawl, in O(n) time and a
// byte per URL; crawl's table takes the sitemap's texts.
[[nodiscard]] Summary Summarize(std::string_view target, CrawlResult&& crawl, Sitemap sitemap,
                                const Results& check);

// The six-line text summary, each line one write to w.
void PrintText(const Output& w, const Summary& s);
void PrintText(const Output& w, const Report& r);

// The counts of marks as MarkURLs gives them; Target and LinksChecked left empty.
[[nodiscard]] Summary CountMarks(std::span<const std::uint8_t> marks);

}  // namespace sitegauge::report
