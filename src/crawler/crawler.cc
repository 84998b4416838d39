#include "crawler/crawler.h"

// Placeholder until the crawl engine lands.
namespace sitegauge::crawler {

CrawlResult Crawl(std::stop_token, std::string_view, std::int64_t, int, bool, http::Client&,
                  std::string_view, const VisitedCallback&, const ErrorCallback&) {
  return {};
}

}  // namespace sitegauge::crawler
