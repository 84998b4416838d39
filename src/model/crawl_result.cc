/*
 * Duplicates a crawl's result under the same ids, and gathers the ids for the link check by
 * marking them in a bitmap, which drops repeats and gives table order without sorting.
 */
#include "model/crawl_result.h"

#include <cstddef>

namespace sitegauge {

CrawlResult CrawlResult::Copy() const {
  CrawlResult c;
  // Texts go in by ascending id, because the ids copied below must name the same texts.
  for (std::size_t id = 0; id < Urls.Size(); ++id) c.Urls.Intern(Urls.Text(static_cast<UrlId>(id)));
  c.Visited = Visited;
  c.Errors = Errors;
  c.Linked = Linked;
  c.Outlinks = Outlinks.Copy();
  return c;
}

std::vector<UrlId> CrawlResult::VisitedAndLinked() const {
  std::vector<bool> wanted(Urls.Size(), false);
  for (const UrlId id : Visited) wanted[id] = true;
  for (std::size_t id = 0; id < Linked.size(); ++id) {
    if (Linked[id]) wanted[id] = true;
  }
  for (const auto& [page, links] : Outlinks) {
    for (const UrlId id : links) wanted[id] = true;
  }
  std::size_t count = 0;
  for (const bool w : wanted) count += w;
  std::vector<UrlId> ids;
  ids.reserve(count);
  for (UrlId id = 0; id < wanted.size(); ++id) {
    if (wanted[id]) ids.push_back(id);
  }
  return ids;
}

}  // namespace sitegauge
