#include "viewer/triage.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>

#include "common/status_text.h"
#include "common/strings.h"
#include "urlutil/urlutil.h"

namespace sitegauge::viewer {
namespace {

// The pages of `urls` that answered with an error status go to *errors; a
// page without any response is a crawl error, listed as such, and stays.
std::vector<std::string_view> withoutErrors(
    const std::vector<std::string_view>& urls, const Findings& f,
    const std::unordered_map<std::string_view, std::uint32_t>& broken,
    std::vector<std::uint32_t>* errors) {
  std::vector<std::string_view> kept;
  for (const std::string_view url : urls) {
    const auto it = broken.find(url);
    if (it == broken.end() || f.Broken[it->second].StatusCode == 0) {
      kept.push_back(url);
    } else {
      errors->push_back(it->second);
    }
  }
  return kept;
}

// The other hosts, when links to kSilentHosts or more of them were checked
// and none answered anything. When none did, every link to another host is
// among the failures, without a response.
std::optional<SilentNetwork> silentNetwork(const Findings& f, const std::vector<bool>& onSite) {
  const std::string_view targetHost = AuthorityOf(f.Target);
  for (const std::string& h : f.AnsweredHosts) {
    if (!EqualsIgnoreAsciiCase(h, targetHost)) return std::nullopt;
  }
  std::unordered_map<std::string, std::string_view> hosts;  // lower-cased → its first cause
  std::uint64_t links = 0;
  for (std::uint32_t i = 0; i < f.Broken.size(); ++i) {
    if (onSite[i]) continue;
    const BrokenLink& link = f.Broken[i];
    if (link.StatusCode != 0) return std::nullopt;
    hosts.try_emplace(AsciiLower(AuthorityOf(link.URL)), CauseKind(link.Error));
    ++links;
  }
  if (hosts.size() < kSilentHosts) return std::nullopt;
  std::map<std::string_view, std::uint64_t> causes;
  for (const auto& [host, cause] : hosts) ++causes[cause];
  SilentNetwork net{.Hosts = hosts.size(), .Links = links, .Cause = {}, .CauseHosts = 0};
  for (const auto& [cause, count] : causes) {
    if (count > net.CauseHosts) {
      net.Cause = cause;
      net.CauseHosts = count;
    }
  }
  return net;
}

}  // namespace

bool ParseFailOn(std::string_view list, FailOn* into, std::string* bad) {
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view word = list.substr(0, comma);
    if (word == "sitemap") {
      into->Sitemap = true;
    } else if (word == "all") {
      into->Sitemap = true;
      into->Classes.fill(true);
    } else if (const auto t = TroubleFromKey(word)) {
      into->Classes[static_cast<std::size_t>(*t)] = true;
    } else {
      bad->assign(word);
      return false;
    }
    if (comma == std::string_view::npos) return true;
    list.remove_prefix(comma + 1);
  }
}

std::string StatusText(const BrokenLink& link) {
  if (link.StatusCode == 0) {
    const std::string_view cause = CauseKind(link.Error);
    return "No response: " + std::string(cause);
  }
  const std::string_view phrase = link.StatusCode > 0 && link.StatusCode < 1000
                                      ? ::sitegauge::StatusText(static_cast<int>(link.StatusCode))
                                      : std::string_view();
  std::string out = std::to_string(link.StatusCode);
  if (!phrase.empty()) out += " " + std::string(phrase);
  return out;
}

std::string NetworkWarning(const Triage& t) {
  if (!t.Network) return "";
  const SilentNetwork& n = *t.Network;
  std::string cause;
  if (!n.Cause.empty()) {
    cause = n.CauseHosts == n.Hosts
                ? " (" + std::string(n.Cause) + ")"
                : Format(" (%llu of them: %.*s)", static_cast<unsigned long long>(n.CauseHosts),
                         static_cast<int>(n.Cause.size()), n.Cause.data());
  }
  return Format(
      "Network: none of the %llu other hosts linked to answered at all%s; the network of the "
      "machine that ran the audit is the likelier cause, so their %llu %s counted unverified, "
      "not broken.",
      static_cast<unsigned long long>(n.Hosts), cause.c_str(),
      static_cast<unsigned long long>(n.Links), n.Links == 1 ? "link is" : "links are");
}

std::string_view SiteOrigin(std::string_view target) {
  const std::size_t scheme = target.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return {};
  const std::string_view host = AuthorityOf(target);
  // A target written with user information has no plain origin.
  if (host.empty() || target.substr(scheme + 3, host.size()) != host) return {};
  return target.substr(0, scheme + 3 + host.size());
}

std::string_view SitePath(std::string_view target, std::string_view url) {
  const std::string_view origin = SiteOrigin(target);
  if (origin.empty() || url.size() < origin.size() ||
      !EqualsIgnoreAsciiCase(url.substr(0, origin.size()), origin)) {
    return url;
  }
  const std::string_view rest = url.substr(origin.size());
  if (rest.empty()) return "/";
  return rest.front() == '/' ? rest : url;
}

Triage TriageOf(const Findings& f, const Differences& d) {
  Triage t;
  const std::size_t n = f.Broken.size();
  t.Class.reserve(n);
  t.OnSite.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const BrokenLink& link = f.Broken[i];
    t.Class.push_back(Classify(link.StatusCode, link.Error));
    t.OnSite.push_back(urlutil::SameHost(f.Target, link.URL));
  }

  t.Network = silentNetwork(f, t.OnSite);
  if (t.Network) {
    for (std::uint32_t i = 0; i < n; ++i) {
      if (!t.OnSite[i]) t.Class[i] = Trouble::kUnverified;
    }
  }

  // A link on more than half of the pages stands in the pages' template;
  // one row for it says more than one on each page. A link on one page is
  // on no template, however small the site.
  const auto onTemplate = [&](const BrokenLink& link) {
    return link.Sources.size() >= 2 && link.Sources.size() * 2 > f.CrawledCount;
  };

  std::vector<PageLinks> byPage(f.Pages.size());
  for (std::uint32_t p = 0; p < byPage.size(); ++p) byPage[p].Page = p;
  std::map<std::pair<std::string, std::string_view>, std::vector<std::uint32_t>> groups;
  std::unordered_map<std::string_view, std::uint32_t> brokenIndex;
  brokenIndex.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const BrokenLink& link = f.Broken[i];
    const Trouble c = t.Class[i];
    const bool onSite = t.OnSite[i];
    ++t.Counts[onSite ? 0 : 1][static_cast<std::size_t>(c)];
    if (onTemplate(link)) {
      t.Template.push_back(i);
    } else {
      for (const std::uint32_t page : link.Sources) {
        byPage[page].Links.push_back(i);
        if (c == Trouble::kBroken) {
          ++byPage[page].BrokenCount;
          if (onSite) ++byPage[page].OwnBrokenCount;
        }
      }
    }
    if (link.StatusCode == 0) {
      groups[{urlutil::Origin(link.URL), CauseKind(link.Error)}].push_back(i);
    }
    brokenIndex.try_emplace(link.URL, i);
  }

  const auto moreSources = [&](std::uint32_t a, std::uint32_t b) {
    if (t.OnSite[a] != t.OnSite[b]) return static_cast<bool>(t.OnSite[a]);
    const std::size_t x = f.Broken[a].Sources.size(), y = f.Broken[b].Sources.size();
    return x != y ? x > y : f.Broken[a].URL < f.Broken[b].URL;
  };
  std::ranges::sort(t.Template, moreSources);

  std::erase_if(byPage, [](const PageLinks& p) { return p.Links.empty(); });
  for (PageLinks& p : byPage) {
    // std::ranges::stable_partition does not build with clang 14 over libstdc++ 12 (the fuzz
    // build).
    std::stable_partition(p.Links.begin(), p.Links.end(),
                          [&](std::uint32_t i) { return t.OnSite[i]; });
  }
  std::ranges::sort(byPage, [&](const PageLinks& a, const PageLinks& b) {
    if (a.OwnBrokenCount != b.OwnBrokenCount) return a.OwnBrokenCount > b.OwnBrokenCount;
    if (a.BrokenCount != b.BrokenCount) return a.BrokenCount > b.BrokenCount;
    if (a.Links.size() != b.Links.size()) return a.Links.size() > b.Links.size();
    return f.Pages[a.Page] < f.Pages[b.Page];
  });
  t.ByPage = std::move(byPage);

  for (std::uint32_t i = 0; i < n; ++i) {
    if (t.Class[i] == Trouble::kBroken && !f.Broken[i].Sources.empty()) t.TopTargets.push_back(i);
  }
  const std::size_t top = std::min(kFixFirst, t.TopTargets.size());
  std::ranges::partial_sort(t.TopTargets, t.TopTargets.begin() + static_cast<std::ptrdiff_t>(top),
                            moreSources);
  t.TopTargets.resize(top);

  for (auto& [key, links] : groups) {
    t.NoResponse.push_back({.Origin = key.first, .Cause = key.second, .Links = std::move(links)});
  }
  std::ranges::stable_sort(t.NoResponse, [](const FailureGroup& a, const FailureGroup& b) {
    return a.Links.size() > b.Links.size();
  });

  t.MissingInSitemap = withoutErrors(d.MissingInSitemap, f, brokenIndex, &t.MissingErrors);
  t.InSitemapNotCrawled = withoutErrors(d.InSitemapNotCrawled, f, brokenIndex, &t.NotCrawledErrors);
  return t;
}

}  // namespace sitegauge::viewer
