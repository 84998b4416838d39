// What a crawl returns: its URL table, the visited set, the error map and
// the outlink graph, all by id. Not thread-safe.
#pragma once

#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "model/outlink_graph.h"
#include "model/url_table.h"

namespace sitegauge {

// URL → the error of its crawl fetch.
using CrawlErrorMap = std::unordered_map<UrlId, Error>;

// What a crawl returns; every id names a text of Urls.
struct CrawlResult {
  UrlTable Urls;
  std::vector<UrlId> Visited;  // the visited set: each URL once, in visit order
  CrawlErrorMap Errors;
  OutlinkGraph Outlinks;
  // By id, for a crawl that kept no outlink lists: whether some page linked
  // to the URL. Empty when the lists were kept.
  std::vector<bool> Linked;

  // A copy with the same ids, for a caller that keeps this one.
  [[nodiscard]] CrawlResult Copy() const;

  // Every visited URL and every link of every page, each once, in table
  // order: what the link check is given.
  [[nodiscard]] std::vector<UrlId> VisitedAndLinked() const;
};

}  // namespace sitegauge
