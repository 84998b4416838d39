/*
 * Downloads sitemap documents and gathers the page URLs they list into one set. FetchAll tries two
 * fixed paths under the target's origin; fetchOne gets and unpacks one document, and
 * parseSitemapXML reads it, calling fetchOne again for the entries of an index. The two recurse
 * over one shared ReadState, whose record of requested URLs, together with the depth argument,
 * bounds the walk. A failing index entry loses only its own URLs.
 */
#include "sitemap/sitemap.h"

#include <string>
#include <utility>

#include "common/strings.h"
#include "sitemap/gzip.h"
#include "sitemap/sitemap_internal.h"
#include "sitemap/xml.h"
#include "urlutil/urlutil.h"

namespace sitegauge::sitemap {

const Error ErrNotFound{"sitemap not found"};

namespace {

// The body counts as compressed by its name or its declared type alone;
// content coding was already undone by the client.
bool looksCompressed(std::string_view u, const http::Headers& headers) {
  return AsciiLower(u).ends_with(".gz") ||
         AsciiLower(headers.Get("Content-Type")).find("gzip") != std::string::npos;
}

Error tooLarge(std::size_t bound) { return Error{Format("sitemap larger than %zu bytes", bound)}; }

UrlSet NewSet(const ReadState& state) { return state.Table ? UrlSet(state.Table) : UrlSet(); }

}  // namespace

ReadResult fetchOne(ReadState& state, std::string_view u, int depth) {
  // Recorded before the request, so an index does not retry a URL that failed.
  state.Requested.emplace(u);
  http::Request request{
      .Method = http::Method::kGet,
      .Url = u,
      .UserAgent = state.UserAgent,
      .WantBody = [](int status, const http::Headers&) { return status == 200; },
      .MaxBody = state.MaxDocumentBytes,
  };
  auto [resp, err] = state.Session.Fetch(request, state.Ctx);
  if (err) return {{}, std::move(err)};
  if (resp.StatusCode != 200) return {{}, Error{resp.Status}};
  if (resp.BodyTruncated) return {{}, tooLarge(state.MaxDocumentBytes)};
  // A body read that ended early (resp.BodyError) leaves what had arrived,
  // which is read as the whole document.
  std::string data = std::move(resp.Body);
  // The header must agree with the name or type: plain XML under a .gz name goes to the parser
  // unchanged.
  if (looksCompressed(u, resp.Headers) && HasGzipHeader(data)) {
    GunzipResult plain = Gunzip(data, state.MaxDocumentBytes);
    if (plain.TooLarge) return {{}, tooLarge(state.MaxDocumentBytes)};
    data = std::move(plain.Data);
  }
  // Drops the rest of the response first, since parsing an index can fetch many more documents.
  resp = {};
  return parseSitemapXML(state, std::move(data), depth);
}

ReadResult parseSitemapXML(ReadState& state, std::string data, int depth) {
  DecodedDocument doc = DecodeSitemapDocument(data);
  // Swapping with a temporary frees the storage, which clear() need not do.
  std::string().swap(data);
  if (doc.Err) return {{}, Error{std::string(kUnrecognized)}};

  UrlSet found = NewSet(state);
  // A single page entry makes this a page list, and index entries beside it are ignored. If no
  // entry has a usable loc, the result is an empty set without an error.
  if (!doc.Pages.URLs.empty()) {
    for (const urlEntry& entry : doc.Pages.URLs) {
      const std::string_view loc = TrimSpace(entry.Loc);
      if (!loc.empty()) found.emplace(loc);
    }
    return {std::move(found), std::nullopt};
  }
  if (doc.Index.Sitemaps.empty()) return {{}, Error{std::string(kUnrecognized)}};

  const siteIndex index = std::move(doc.Index);
  doc = {};
  for (const indexEntry& entry : index.Sitemaps) {
    const std::string loc(TrimSpace(entry.Loc));
    // With a limit of 8, an index at depth 7 still has its entries fetched, at depth 8; one at
    // depth 8 does not.
    if (loc.empty() || depth >= kMaxIndexDepth || state.Requested.contains(loc)) continue;
    // A stop request keeps the URLs found so far and reports no error.
    if (state.Ctx.stop_requested()) break;
    auto [urls, err] = fetchOne(state, loc, depth + 1);
    if (!err) found.merge(std::move(urls));
  }
  return {std::move(found), std::nullopt};
}

FetchAllResult FetchAll(std::stop_token ctx, std::string_view target, http::Client& client,
                        std::string_view userAgent, UrlTable* table) {
  const std::string origin = urlutil::Origin(target);
  http::Session session(client);
  ReadState state{.Ctx = std::move(ctx),
                  .Session = session,
                  .UserAgent = userAgent,
                  .Requested = {},
                  .Table = table};
  UrlSet found = NewSet(state);
  bool counted = false;
  // Both candidates are always requested, also one that an index already named.
  for (const char* path : {"/sitemap.xml", "/sitemap_index.xml"}) {
    auto [urls, err] = fetchOne(state, origin + path, 0);
    if (err || urls.empty()) continue;
    counted = true;
    found.merge(std::move(urls));
  }
  if (!counted) return {{}, ErrNotFound};
  return {std::move(found), std::nullopt};
}

}  // namespace sitegauge::sitemap
