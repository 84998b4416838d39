// The sitemap reader: fetches the site's sitemap from its two well-known
// locations, follows sitemap indexes and gzip, and returns the listed URLs.
// The sitemaps an index names are read by threads of its own (Workers), joined
// before FetchAll returns; safe to call from any thread.
#pragma once

#include <optional>
#include <stop_token>
#include <string_view>

#include "common/error.h"
#include "http/client.h"
#include "model/url_set.h"
#include "model/url_table.h"

namespace sitegauge::sitemap {

// The one error FetchAll returns: no candidate gave a URL ("sitemap not found").
extern const Error ErrNotFound;

struct FetchAllResult {
  UrlSet Urls;
  std::optional<Error> Err;  // absent, or ErrNotFound with an empty set
};

struct FetchOptions {
  // Threads that fetch and decode the sitemaps an index names, each with a
  // session of its own; the two well-known locations are read on the
  // caller's thread, one after the other.
  int Workers = 1;
  // With a table, the URLs read are interned into it as they come and the
  // result names them by its ids (UrlSet's shared form): a sitemap that lists
  // the crawled pages then costs a few bytes a URL beside the crawl's own
  // table. Nobody else may use the table during the call.
  UrlTable* Table = nullptr;
};

[[nodiscard]] FetchAllResult FetchAll(std::stop_token ctx, std::string_view target,
                                      http::Client& client, std::string_view userAgent,
                                      FetchOptions options = {});

}  // namespace sitegauge::sitemap
