#include "report/link_sources.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "report/prefetch.h"

namespace sitegauge::report {

void GatherSources(const OutlinkGraph& graph, std::span<const std::uint32_t> sources, UrlId first,
                   UrlId last, UrlId pageFirst, UrlId pageLast, std::vector<UrlId>& gathered,
                   std::vector<std::uint32_t>& bounds) {
  const bool whole = pageFirst == 0 && pageLast == sources.size();
  const std::size_t m = last - first;
  bounds.assign(m + 1, 0);
  if (whole) {
    for (std::size_t k = 0; k < m; ++k) bounds[k + 1] = bounds[k] + sources[first + k];
  }
  gathered.clear();
  gathered.resize(whole ? bounds[m] : 0);
  // bounds[k] serves as the cursor of link first + k, and is moved back after.
  for (const OutlinkGraph::Entry e : graph) {
    if (e.Page < pageFirst || e.Page >= pageLast) continue;
    for (const UrlId l : e.Links) {
      if (l < first) continue;
      if (l >= last) break;
      if (whole) {
        gathered[bounds[l - first]++] = e.Page;
      } else {
        gathered.push_back(e.Page);
      }
    }
  }
  if (whole) {
    for (std::size_t k = m; k > 0; --k) bounds[k] = bounds[k - 1];
    bounds[0] = 0;
  } else {
    bounds[1] = static_cast<std::uint32_t>(gathered.size());
  }
  // The graph is walked in storage order, which is not text order.
  for (std::size_t k = 0; k < m; ++k) {
    std::sort(gathered.begin() + bounds[k], gathered.begin() + bounds[k + 1]);
  }
}

template <typename F>
void SourcePasses::onPieces(const F& each) {
  for (std::size_t s = 0; s + 1 < pieceStart_.size(); ++s) {
    parts_.Add([&each, s](std::string&) { each(s); });
  }
  parts_.Settle();
}

SourcePasses::SourcePasses(std::span<const OutlinkGraph::Handle> pages,
                           std::span<const std::uint32_t> sources, PartWriter& parts,
                           std::size_t pieces)
    : pages_(pages), sources_(sources), parts_(parts) {
  const std::size_t n = pages.size();
  for (std::size_t s = 0; s <= pieces; ++s) {
    pieceStart_.push_back(static_cast<UrlId>(s * n / pieces));
  }
  next_.assign(n, kNone);
  cursorAt_.assign(n, 0);
  onPieces([this](std::size_t s) {
    for (UrlId page = pieceStart_[s]; page < pieceStart_[s + 1]; ++page) {
      const OutlinkGraph::Handle h = pages_[page];
      if (h == nullptr) continue;
      const LinkList links = OutlinkGraph::At(h).Links;
      LinkList::Place p = links.Start();
      UrlId link = 0;
      if (links.Next(p, link)) keep(page, links, p, link);
    }
  });
}

// Notes that the links of page not yet gathered begin with link, the one
// before p.
void SourcePasses::keep(UrlId page, const LinkList& links, const LinkList::Place& p, UrlId link) {
  next_[page] = link;
  const auto offset = static_cast<std::size_t>(p.At - links.Data());
  cursorAt_[page] = static_cast<std::uint16_t>(std::min(offset, kFar));
}

// Calls f(page, k) for each link first + k < last of each page of piece s;
// advance moves the pages' next links on past the pass.
template <typename F>
void SourcePasses::forLinksIn(std::size_t s, UrlId first, UrlId last, bool advance, const F& f) {
  const UrlId end = pieceStart_[s + 1];
  for (UrlId page = pieceStart_[s]; page < end; ++page) {
    if (page + kListAhead < end && next_[page + kListAhead] < last) {
      Prefetch(pages_[page + kListAhead]);
    }
    UrlId link = next_[page];
    if (link >= last) continue;
    const LinkList links = OutlinkGraph::At(pages_[page]).Links;
    LinkList::Place p = {links.Data() + cursorAt_[page], link};
    if (cursorAt_[page] == kFar) {
      // Too far to keep: found again from the list's start.
      p = links.Start();
      for (UrlId l = 0; links.Next(p, l) && l != link;) {
      }
    }
    // A link read off alone since (one of many sources) is passed.
    for (;;) {
      if (link >= first) f(page, link - first);
      if (!links.Next(p, link)) {
        link = kNone;
        break;
      }
      if (link >= last) break;
    }
    if (advance) keep(page, links, p, link);
  }
}

void SourcePasses::Gather(UrlId first, UrlId last) {
  const std::size_t m = last - first;
  const std::size_t pieces = pieceStart_.size() - 1;
  // What the parts of the last pass read is reused: they must be done.
  parts_.Settle();
  bounds_.assign(m + 1, 0);
  for (std::size_t k = 0; k < m; ++k) bounds_[k + 1] = bounds_[k] + sources_[first + k];
  gathered_.resize(bounds_[m]);
  counts_.assign(pieces * m, 0);
  onPieces([&](std::size_t s) {
    std::uint32_t* count = counts_.data() + s * m;
    forLinksIn(s, first, last, false, [count](UrlId, std::size_t k) { ++count[k]; });
  });
  for (std::size_t k = 0; k < m; ++k) {
    std::uint32_t at = bounds_[k];
    for (std::size_t s = 0; s < pieces; ++s) {
      const std::uint32_t c = counts_[s * m + k];
      counts_[s * m + k] = at;
      at += c;
    }
  }
  onPieces([&](std::size_t s) {
    std::uint32_t* cursor = counts_.data() + s * m;
    forLinksIn(s, first, last, true,
               [&](UrlId page, std::size_t k) { gathered_[cursor[k]++] = page; });
  });
}

}  // namespace sitegauge::report
