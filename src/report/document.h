// The JSON report's shape: its members in the order the tool writes them,
// which of them every report has, and the members of one link status. The
// writer, the viewer's reader and the programs that make or check reports
// for tests and benchmarks all take the names and the order from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sitegauge::report {

// In document order.
enum Member : std::uint8_t {
  kTarget,
  kCrawledUrls,
  kSitemapUrls,
  kCrawlErrors,
  kLinkStatuses,
  kPageOutlinks,
  kLinkSources,
  kMissingInSitemap,
  kInSitemapNotCrawled,
  kMemberCount
};

struct MemberInfo {
  std::string_view Name;
  // In every report; the others are left out when they would be empty.
  bool Required;
};

inline constexpr std::array<MemberInfo, kMemberCount> kMembers = {{
    {"target", true},
    {"crawledUrls", true},
    {"sitemapUrls", false},
    {"crawlErrors", false},
    {"linkStatuses", true},
    {"pageOutlinks", true},
    {"linkSources", true},
    {"missingInSitemap", false},
    {"inSitemapNotCrawled", false},
}};

[[nodiscard]] constexpr std::string_view MemberName(Member m) { return kMembers[m].Name; }

// A link status is an object of these, in this order; "error" only when the
// check failed without a response.
inline constexpr std::string_view kStatusUrl = "url";
inline constexpr std::string_view kStatusCode = "statusCode";
inline constexpr std::string_view kStatusOk = "ok";
inline constexpr std::string_view kStatusError = "error";

// One link status s (its URL, StatusCode, OK and Err) as that object, written
// by any writer of JsonWriter's calls.
template <typename Writer, typename Status>
void WriteLinkStatus(Writer& w, const Status& s) {
  w.BeginObject();
  w.Key(kStatusUrl);
  w.String(s.URL);
  w.Key(kStatusCode);
  w.Int(s.StatusCode);
  w.Key(kStatusOk);
  w.Bool(s.OK);
  if (!s.Err.empty()) {
    w.Key(kStatusError);
    w.String(s.Err);
  }
  w.End();
}

}  // namespace sitegauge::report
