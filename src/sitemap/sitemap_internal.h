// Inside the sitemap reader: the bounds it keeps and the operations under
// FetchAll, shared with its tests. Not for use outside the package.
#pragma once

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/error.h"
#include "http/client.h"
#include "model/url_set.h"
#include "model/url_table.h"

namespace sitegauge::sitemap {

// Largest document read, both as received and after gzip decompression: the
// sitemap protocol's own limit (50 MiB). A larger one fails like a bad document.
inline constexpr std::size_t kMaxDocumentBytes = 50 * 1024 * 1024;

// Deepest chain of indexes followed: a candidate is at depth 0, the sitemaps
// that its index names at depth 1, and nothing below this depth is requested.
inline constexpr int kMaxIndexDepth = 8;

inline constexpr std::string_view kUnrecognized = "unrecognized sitemap XML";

// One FetchAll call's reading. Requested holds every sitemap URL requested so
// far, so that an index naming itself or an index already read (directly or
// through others) costs no second request. It is touched by one thread at a
// time: the caller's, or while an index's sitemaps are read, their readers
// under that reading's lock.
struct ReadState {
  const std::stop_token Ctx;
  http::Client& Client;
  const std::string_view UserAgent;
  // Threads that read the sitemaps an index names, each with its own session.
  const int Workers = 1;
  const std::size_t MaxDocumentBytes = kMaxDocumentBytes;  // tests lower it
  // When set, every URL read is interned into this table (see FetchAll).
  UrlTable* const Table = nullptr;
  std::unordered_set<std::string> Requested = {};
};

struct ReadResult {
  UrlSet Urls;
  std::optional<Error> Err;
};

// Fetches the document at u (at the given index depth) through session and
// returns the page URLs that it lists, directly or through the sitemaps that
// it names. An error means that the document gave nothing usable.
[[nodiscard]] ReadResult fetchOne(ReadState& state, http::Session& session, std::string_view u,
                                  int depth);

// Reads one document held in memory; an index's entries are read by
// state.Workers threads, level by level (see readIndex in sitemap.cc). Takes
// the bytes so that they are released before any entry is fetched.
[[nodiscard]] ReadResult parseSitemapXML(ReadState& state, std::string data, int depth);

}  // namespace sitegauge::sitemap
