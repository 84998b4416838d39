// The link sources, derived from the page outlinks: for each URL that some
// page links to, the pages that link to it, sorted. The report keeps only how
// many sources each URL has; the lists are made when they are read, in passes
// over scratch memory of a bounded size.
//
// A pass takes the links [first, last) whose sources fit in the scratch
// together, and fills their lists by a counting sort: the counts known from
// Build give each link its range of the scratch, and a cursor per link, set
// at the start of its range, takes each source found and moves on by one.
// The pages are walked in id order, which is text order, so each list comes
// out sorted without a sort.
//
// On many threads each thread walks a piece of the pages. It first counts,
// per link, its own sources in the pass; those counts split each link's range
// into one sub-range per piece, in piece order, so that each piece has its own
// cursors, no two threads write one place, and the lists are still sorted.
//
// The passes go up through the link ids, and so does each page's sorted list
// of links. Between passes each page keeps its next link not yet taken and
// where in its coded list that link ends: a page whose next link lies beyond a
// pass costs that pass no read of its list, and one that has links in it
// resumes where it stopped.
//
// A link with more sources than the scratch holds (a link on every page of a
// large site) cannot be gathered at all: it is read off by a walk over the
// pages that looks for it alone.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "model/outlink_graph.h"
#include "report/parts.h"

namespace sitegauge::report {

// The most scratch ids the link sources take at once (four bytes each).
inline constexpr std::size_t kScratchIds = 16 << 20;

// The scratch ids for a graph of links links: an eighth of them, so that a
// small report does not hold the scratch of a large one, yet at least a
// million (fewer only add passes), and at most limit. An eighth costs a
// million pages about a pass more than the whole limit did, within the noise
// of the writing.
[[nodiscard]] constexpr std::size_t ScratchFor(std::size_t links, std::size_t limit) {
  constexpr std::size_t kLeast = 1 << 20;
  constexpr std::size_t kShare = 8;
  return std::min(limit, std::max(kLeast, links / kShare));
}

// The passes over the links, sources[id] sources each, when a link in a pass
// costs perLink ids besides its sources and a pass holds budget ids:
// pass(first, last) for each run of links that fit together (links of no
// sources among them), alone(link) for each link that does not fit in a pass
// by itself, in link order. A call that returns false ends the plan.
template <typename Pass, typename Alone>
void PlanPasses(std::span<const std::uint32_t> sources, std::size_t perLink, std::size_t budget,
                const Pass& pass, const Alone& alone) {
  // At the least one link and one source.
  budget = std::max(budget, perLink + 1);
  const auto n = static_cast<UrlId>(sources.size());
  for (UrlId first = 0; first < n;) {
    if (sources[first] == 0) {
      ++first;
    } else if (sources[first] + perLink > budget) {
      if (!alone(first++)) return;
    } else {
      UrlId last = first;
      for (std::size_t used = 0; last < n && used + sources[last] + perLink <= budget; ++last) {
        used += sources[last] + perLink;
      }
      if (!pass(first, last)) return;
      first = last;
    }
  }
}

// On one thread, for the links [first, last): each one's sources among the
// pages [pageFirst, pageLast), sorted, in gathered; bounds[k] .. bounds[k + 1]
// delimits those of link first + k. With the whole page range the counts place
// every source directly; a window of pages (for a link alone) gathers and
// sorts, as its count in the window is not known.
void GatherSources(const OutlinkGraph& graph, std::span<const std::uint32_t> sources, UrlId first,
                   UrlId last, UrlId pageFirst, UrlId pageLast, std::vector<UrlId>& gathered,
                   std::vector<std::uint32_t>& bounds);

// The passes on the part writer's threads, a piece of the pages each. Made on
// the caller's thread, which then calls Gather for each pass in link order.
class SourcePasses {
 public:
  // pages[id]: the page's entry in the graph, or null; sources[id] as above.
  SourcePasses(std::span<const OutlinkGraph::Handle> pages, std::span<const std::uint32_t> sources,
               PartWriter& parts, std::size_t pieces);

  // What a link in a pass costs besides its sources: its bound and its count
  // in each piece.
  [[nodiscard]] std::size_t PerLink() const { return 1 + pieceStart_.size(); }

  // Gathers the pass [first, last), once the parts that read the last one are
  // made. Until the next call, Bounds and Gathered hold its lists as
  // GatherSources gives them for the whole page range.
  void Gather(UrlId first, UrlId last);
  [[nodiscard]] std::span<const std::uint32_t> Bounds() const { return bounds_; }
  [[nodiscard]] std::span<const UrlId> Gathered() const { return gathered_; }

 private:
  void keep(UrlId page, const LinkList& links, const LinkList::Place& p, UrlId link);
  template <typename F>
  void forLinksIn(std::size_t s, UrlId first, UrlId last, bool advance, const F& f);
  // Runs each(s) for every piece s on the writer's threads, and waits.
  template <typename F>
  void onPieces(const F& each);

  std::span<const OutlinkGraph::Handle> pages_;
  std::span<const std::uint32_t> sources_;
  PartWriter& parts_;
  std::vector<UrlId> pieceStart_;  // the first page of each piece, then the end
  // By page: its next link not yet gathered (kNone: none), and the offset
  // into its coded list just after it (kFar for one too far to keep in two
  // bytes: the list is read from its start).
  static constexpr UrlId kNone = ~UrlId{0};
  static constexpr std::size_t kFar = 0xFFFF;
  std::vector<UrlId> next_;
  std::vector<std::uint16_t> cursorAt_;
  // The sources of link first + k lie in gathered_[bounds_[k], bounds_[k + 1]);
  // counts_[s * m + k] counts those in piece s, then is its cursor.
  std::vector<std::uint32_t> bounds_;
  std::vector<std::uint32_t> counts_;
  std::vector<UrlId> gathered_;
};

}  // namespace sitegauge::report
