// The link checker: the HTTP status of each URL of a set, HEAD first and GET
// as fallback, by a pool of worker threads. Check is safe to call from any
// thread; its callback runs on the workers, several at once.
#pragma once

#include <functional>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include "http/client.h"
#include "model/results.h"
#include "model/url_table.h"

namespace sitegauge::linkcheck {

using ProgressCallback = std::function<void(bool ok)>;

// Checks every URL of urls (distinct texts) with concurrency workers (at
// least 1: a smaller value runs one, see WorkerCount) and returns one record
// per URL in the order the checks finished. A record's URL is the text urls
// views, not a copy: those texts must outlive the Results.
[[nodiscard]] Results Check(std::stop_token ctx, const std::vector<std::string_view>& urls,
                            int concurrency, http::Client& client, std::string_view userAgent,
                            const ProgressCallback& progressCallback);

// The same for the texts of table that ids name (distinct ids): four bytes a
// URL for the list instead of sixteen. The records' URLs are table's texts.
[[nodiscard]] Results Check(std::stop_token ctx, const UrlTable& table, std::span<const UrlId> ids,
                            int concurrency, http::Client& client, std::string_view userAgent,
                            const ProgressCallback& progressCallback);

}  // namespace sitegauge::linkcheck
