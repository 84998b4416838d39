/*
 * Counts how crawled and listed URLs overlap and prints the result as text. Summarize gets its
 * counts from one pass over a byte per URL, while the Report overload of PrintText takes them from
 * the sizes of lists already built. Both end in the PrintText that takes a Summary, so the wording
 * stands in one place.
 */
#include "report/summary.h"

#include <string>
#include <utility>

namespace sitegauge::report {

Summary CountMarks(std::span<const std::uint8_t> marks) {
  Summary s;
  for (const std::uint8_t m : marks) {
    const bool visited = (m & Report::kVisited) != 0;
    const bool listed = (m & Report::kInSitemap) != 0;
    s.Crawled += visited;
    s.Sitemap += listed;
    // Marks of one visited URL, one listed URL and one that is both give Crawled 2, Sitemap 2,
    // Missing 1 and NotCrawled 1. A URL with neither bit adds nothing.
    s.Missing += visited && !listed;
    s.NotCrawled += listed && !visited;
  }
  return s;
}

Summary Summarize(std::string_view target, CrawlResult&& crawl, Sitemap sitemap,
                  const Results& check) {
  Summary s = CountMarks(MarkURLs(crawl, sitemap));
  s.Target = std::string(target);
  s.LinksChecked = check.size();
  return s;
}

void PrintText(const Output& w, const Summary& s) {
  // Concatenated rather than printf'd so that the target's bytes, a NUL
  // included, come out unchanged.
  std::string target = "Target: ";
  target.append(s.Target).append("\n\n");
  w.Write(target);
  w.Write("Crawled URLs: " + std::to_string(s.Crawled) + "\n");
  w.Write("Sitemap URLs: " + std::to_string(s.Sitemap) + "\n");
  w.Write("Links checked: " + std::to_string(s.LinksChecked) + "\n");
  w.Write("Missing in sitemap: " + std::to_string(s.Missing) + "\n");
  w.Write("In sitemap not crawled: " + std::to_string(s.NotCrawled) + "\n\n");
}

void PrintText(const Output& w, const Report& r) {
  PrintText(w, Summary{.Target = r.Target,
                       .Crawled = r.CrawledURLs().size(),
                       .Sitemap = r.SitemapURLs().size(),
                       .LinksChecked = r.LinkStatuses().size(),
                       .Missing = r.MissingInSitemap().size(),
                       .NotCrawled = r.InSitemapNotCrawled().size()});
}

}  // namespace sitegauge::report
