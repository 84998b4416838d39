// What to fix first: the broken links of a report split by where they point
// (this site or others) and by class, the pages that carry the most of them,
// the targets the most pages link to, each page with its broken links, the
// failures without a response grouped by host and cause, and the sitemap
// differences with the pages that answered with an error set apart.
// Pure functions over the findings, safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/classify.h"
#include "viewer/findings.h"
#include "viewer/pairs.h"

namespace sitegauge::viewer {

// A page and the broken links on it (indices into Findings::Broken), those
// on this site first.
struct PageLinks {
  std::uint32_t Page;  // index into Findings::Pages
  std::vector<std::uint32_t> Links;
  std::uint32_t BrokenCount = 0;     // of those, the links of class broken
  std::uint32_t OwnBrokenCount = 0;  // and of these, the links on this site
};

// Links to other hosts that got no response at all, when not one of those
// hosts answered anything: the network of the machine that ran the audit
// is then a likelier cause than the links.
struct SilentNetwork {
  std::uint64_t Hosts = 0;
  std::uint64_t Links = 0;
  std::string_view Cause;  // the cause of the most of those hosts
  std::uint64_t CauseHosts = 0;
};

// The fewest silent other hosts that make the network suspect.
inline constexpr std::uint64_t kSilentHosts = 3;

// Failures without a response to one origin for one cause.
struct FailureGroup {
  std::string Origin;
  std::string_view Cause;
  std::vector<std::uint32_t> Links;  // indices into Findings::Broken
};

inline constexpr std::size_t kFixFirst = 10;

struct Triage {
  // One entry per Findings::Broken entry.
  std::vector<Trouble> Class;
  std::vector<bool> OnSite;  // on the target's host
  // [0] on this site, [1] on other sites, by class.
  std::array<std::array<std::uint64_t, kTroubleCount>, 2> Counts{};
  // Set when no other host answered; their links are then unverified.
  std::optional<SilentNetwork> Network;
  // Broken links that stand on more than half of the crawled pages (a menu
  // or footer of every page): listed once here, and left out of ByPage. On
  // this site first, then on the most pages.
  std::vector<std::uint32_t> Template;
  // Every page that carries a broken link besides the template's, the most
  // links of class broken on this site first, then of class broken on any
  // site, then by page text.
  std::vector<PageLinks> ByPage;
  // Links of class broken that the most pages link to, at most kFixFirst:
  // those on this site first.
  std::vector<std::uint32_t> TopTargets;
  // The largest groups first.
  std::vector<FailureGroup> NoResponse;
  // The differences (pairs already set apart), without the pages that
  // answered with an error status, which stand in the *Errors lists as
  // indices into Findings::Broken.
  std::vector<std::string_view> MissingInSitemap;
  std::vector<std::uint32_t> MissingErrors;
  std::vector<std::string_view> InSitemapNotCrawled;
  std::vector<std::uint32_t> NotCrawledErrors;

  [[nodiscard]] std::uint64_t Count(Trouble t, bool allHosts) const {
    const auto c = static_cast<std::size_t>(t);
    return Counts[0][c] + (allHosts ? Counts[1][c] : 0);
  }
};

[[nodiscard]] Triage TriageOf(const Findings& f, const Differences& d);

// The findings that make a CI job fail: links of the chosen classes on the
// target's host (on any host with AllHosts), and the sitemap differences.
struct FailOn {
  std::array<bool, kTroubleCount> Classes{};
  bool Sitemap = false;
  bool AllHosts = false;

  [[nodiscard]] bool Any() const { return Sitemap || Classes[0] || Classes[1] || Classes[2]; }
  [[nodiscard]] bool Counts(Trouble t, bool onSite) const {
    return Classes[static_cast<std::size_t>(t)] && (onSite || AllHosts);
  }
};

// "broken,refused", "sitemap", "all": the classes named, in any order; false
// on a word that names none.
[[nodiscard]] bool ParseFailOn(std::string_view list, FailOn* into, std::string* bad);

// The findings together, as the formats take them.
struct Audit {
  const Findings& F;
  const Differences& D;
  const Triage& T;
};

// The one line that says the network may be the cause of the failures on
// other hosts; empty when it is not suspect.
[[nodiscard]] std::string NetworkWarning(const Triage& t);

// The scheme and authority the target is written with ("https://site" of
// "https://site/docs/"); empty when it has no plain one.
[[nodiscard]] std::string_view SiteOrigin(std::string_view target);

// A URL on the target's origin (compared without case) as its path
// ("/docs/a", "/" for the root), any other URL as it stands.
[[nodiscard]] std::string_view SitePath(std::string_view target, std::string_view url);

// "404 Not Found", "No response: connection refused", "999".
[[nodiscard]] std::string StatusText(const BrokenLink& link);

}  // namespace sitegauge::viewer
