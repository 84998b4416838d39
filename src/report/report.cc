/*
 * Reads the report's lists out of its compact form as they are asked for. A UrlList is a filter
 * over the marks: its iterator steps through the ids and stops at those Member accepts.
 * ForEachPageOutlinks decodes one page's links at a time, while ForEachLinkSources inverts the
 * graph in passes that PlanPasses cuts to the scratch size. Both refill their buffers as they go,
 * and end when the visitor returns false.
 */
#include "report/report.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "report/link_sources.h"

namespace sitegauge::report {

std::string_view UrlList::const_iterator::operator*() const { return list_->Text(id_); }

UrlList::const_iterator& UrlList::const_iterator::operator++() {
  ++id_;
  Skip();
  return *this;
}

// Stays put on a member and stops at the limit, where end() stands, so the marks are not read past
// their end.
void UrlList::const_iterator::Skip() {
  const UrlId n = list_->Limit();
  while (id_ < n && !list_->Member(id_)) ++id_;
}

UrlList::const_iterator UrlList::end() const { return {this, Limit()}; }

UrlId UrlList::Limit() const { return static_cast<UrlId>(report_->marks_.size()); }

std::string_view UrlList::Text(UrlId id) const { return report_->Text(id); }

// With want_ 1 and without_ 2, marks 1 and 5 pass, 3 fails on without_ and 4 lacks want_.
bool UrlList::Member(UrlId id) const {
  const std::uint8_t m = report_->marks_[id];
  return (m & want_) == want_ && (m & without_) == 0;
}

void Report::ForEachPageOutlinks(const ListVisitor& visit) const {
  std::vector<UrlId> scratch;
  for (UrlId id = 0; id < pages_.size(); ++id) {
    // Only a null entry is passed over: a page whose list is empty is still visited.
    if (pages_[id] == nullptr) continue;
    const LinkList links = OutlinkGraph::At(pages_[id]).Links;
    scratch.assign(links.begin(), links.end());
    if (!visit(Text(id), Texts(this, scratch))) return;
  }
}

void Report::ForEachLinkSources(const PartVisitor& visit, std::size_t scratchIds) const {
  // A link in a pass holds its sources and its bound.
  constexpr std::size_t kPerLink = 2;
  const auto n = static_cast<UrlId>(sources_.size());
  std::vector<UrlId> gathered;
  std::vector<std::uint32_t> bounds;
  PlanPasses(
      sources_, kPerLink, scratchIds,
      [&](UrlId first, UrlId last) {
        GatherSources(graph_, sources_, first, last, 0, n, gathered, bounds);
        for (UrlId link = first; link < last; ++link) {
          const std::size_t k = link - first;
          if (bounds[k] == bounds[k + 1]) continue;
          const std::span<const UrlId> pages(gathered.data() + bounds[k],
                                             bounds[k + 1] - bounds[k]);
          if (!visit(Text(link), Texts(this, pages), true, true)) return false;
        }
        return true;
      },
      [&](UrlId link) {
        // More pages than a pass holds: the sources in windows of page ids.
        const std::size_t window = std::max<std::size_t>(scratchIds, kPerLink + 1) - kPerLink;
        // With scratchIds 10 the window is 8, so 20 pages are read as 0 to 8, 8 to 16 and 16 to
        // 20.
        for (std::size_t p = 0; p < n; p += window) {
          const auto pageLast = static_cast<UrlId>(std::min<std::size_t>(n, p + window));
          GatherSources(graph_, sources_, link, link + 1, static_cast<UrlId>(p), pageLast, gathered,
                        bounds);
          // A window without sources is visited too, so that the visitor gets both the first and
          // the last flag.
          if (!visit(Text(link), Texts(this, gathered), p == 0, pageLast == n)) return false;
        }
        return true;
      });
}

}  // namespace sitegauge::report
