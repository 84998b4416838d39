#include "viewer/triage.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>

#include "common/status_text.h"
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

Triage TriageOf(const Findings& f, const Differences& d) {
  Triage t;
  const std::size_t n = f.Broken.size();
  t.Class.reserve(n);
  t.OnSite.reserve(n);
  std::vector<PageLinks> byPage(f.Pages.size());
  for (std::uint32_t p = 0; p < byPage.size(); ++p) byPage[p].Page = p;
  std::map<std::pair<std::string, std::string_view>, std::vector<std::uint32_t>> groups;
  std::unordered_map<std::string_view, std::uint32_t> brokenIndex;
  brokenIndex.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const BrokenLink& link = f.Broken[i];
    const Trouble c = Classify(link.StatusCode, link.Error);
    const bool onSite = urlutil::SameHost(f.Target, link.URL);
    t.Class.push_back(c);
    t.OnSite.push_back(onSite);
    ++t.Counts[onSite ? 0 : 1][static_cast<std::size_t>(c)];
    for (const std::uint32_t page : link.Sources) {
      byPage[page].Links.push_back(i);
      if (c == Trouble::kBroken) ++byPage[page].BrokenCount;
    }
    if (link.StatusCode == 0) {
      groups[{urlutil::Origin(link.URL), CauseKind(link.Error)}].push_back(i);
    }
    brokenIndex.try_emplace(link.URL, i);
  }

  std::erase_if(byPage, [](const PageLinks& p) { return p.Links.empty(); });
  std::ranges::sort(byPage, [&](const PageLinks& a, const PageLinks& b) {
    if (a.BrokenCount != b.BrokenCount) return a.BrokenCount > b.BrokenCount;
    if (a.Links.size() != b.Links.size()) return a.Links.size() > b.Links.size();
    return f.Pages[a.Page] < f.Pages[b.Page];
  });
  t.ByPage = std::move(byPage);

  for (std::uint32_t i = 0; i < n; ++i) {
    if (t.Class[i] == Trouble::kBroken && !f.Broken[i].Sources.empty()) t.TopTargets.push_back(i);
  }
  const auto moreSources = [&](std::uint32_t a, std::uint32_t b) {
    const std::size_t x = f.Broken[a].Sources.size(), y = f.Broken[b].Sources.size();
    return x != y ? x > y : f.Broken[a].URL < f.Broken[b].URL;
  };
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
