// Telling the real sitemap differences from one page written two ways. The
// report compares URLs as exact texts, so a sitemap that writes /docs/ for a
// crawled /docs, or / for /index.html, puts the same page in both difference
// lists. Entries of the two lists that name one resource are paired here.
// Pure functions: safe from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sitegauge::viewer {

// One page that the crawl reached under some spellings and the sitemap lists
// under others (at least one of each).
struct SamePage {
  std::vector<std::string_view> Crawled;  // from missingInSitemap
  std::vector<std::string_view> Sitemap;  // from inSitemapNotCrawled
  // How the spellings differ, e.g. "trailing slash; http and https".
  std::string How;
};

struct Differences {
  std::vector<SamePage> Pairs;  // by the first crawled spelling
  // The entries of each list that pair with nothing, in their order.
  std::vector<std::string_view> MissingInSitemap;
  std::vector<std::string_view> InSitemapNotCrawled;
};

// The views of the result refer to the texts of the two lists.
[[nodiscard]] Differences PairDifferences(std::span<const std::string_view> missingInSitemap,
                                          std::span<const std::string_view> inSitemapNotCrawled);

// The text under which two spellings of one page are equal: scheme http and
// https alike in either letter case, the host in lower case, a default port (80 for http, 443 for
// https) left out, a final "index.html", "." or "/" of the path left out, and
// percent-escapes with upper-case hex digits, those of unreserved characters
// decoded (RFC 3986, section 6.2.2). Texts that are not http or https URLs are
// their own key.
[[nodiscard]] std::string PageKey(std::string_view url);

// What tells two spellings of one page apart, as a short phrase list.
[[nodiscard]] std::string HowTheyDiffer(std::string_view a, std::string_view b);

}  // namespace sitegauge::viewer
