// What the report views show of a sitegauge JSON report: the counts, the
// link statuses by class, the broken links with the pages that link to them,
// the crawl errors and the two sitemap differences. Plain data; the texts
// live in the record's own arena, so a Findings can be moved freely.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_arena.h"

namespace sitegauge::viewer {

// The classes of the link-status chart, in its order.
enum class StatusClass { kSuccess, kRedirect, kClientError, kServerError, kNoResponse, kOther };
inline constexpr std::size_t kStatusClassCount = 6;

// 2xx, 3xx, 4xx, 5xx, 0 (no response) and anything else.
[[nodiscard]] StatusClass ClassOf(std::int64_t statusCode);

// The authority of a URL as written ("Site.example:8080" of
// "https://Site.example:8080/x"), or empty when it has none. Hosts are told
// apart by this text without case.
[[nodiscard]] std::string_view AuthorityOf(std::string_view url);

struct BrokenLink {
  std::string_view URL;
  std::int64_t StatusCode = 0;
  std::string_view Error;  // the failure when no response came; else empty
  // Indices into Findings::Pages, in the byte order of the page texts.
  std::vector<std::uint32_t> Sources;
};

struct CrawlFailure {
  std::string_view URL;
  std::string_view Message;
};

struct Findings {
  std::string Target;
  std::uint64_t CrawledCount = 0;
  std::uint64_t SitemapCount = 0;
  std::uint64_t CheckedCount = 0;
  std::array<std::uint64_t, kStatusClassCount> ByClass{};
  // The first two authorities, lower-cased, of links that got a response:
  // enough to tell whether any host besides the target's answered.
  std::vector<std::string> AnsweredHosts;
  // Every link status that is not OK, by status code (no response last), then
  // by URL.
  std::vector<BrokenLink> Broken;
  std::vector<CrawlFailure> CrawlErrors;  // by URL
  // The pages on which broken links stand, each once.
  std::vector<std::string_view> Pages;
  // As the report lists them.
  std::vector<std::string_view> MissingInSitemap;
  std::vector<std::string_view> InSitemapNotCrawled;
  TextArena Texts;  // holds every text the views above refer to
};

}  // namespace sitegauge::viewer
