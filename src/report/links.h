// A page's links as the report keeps them: sorted, so that a repeat stands
// next to the link it repeats. Internal to the report package.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "model/url_table.h"

namespace sitegauge::report {

// Calls f for each distinct link of links from position `from` on, in order,
// until f returns false.
template <typename F>
void ForDistinct(std::span<const UrlId> links, std::size_t from, const F& f) {
  for (std::size_t k = from; k < links.size(); ++k) {
    if (k > 0 && links[k] == links[k - 1]) continue;
    if (!f(links[k])) return;
  }
}

// A page's distinct links: the list itself when it has no repeat, else a copy
// without them in scratch.
inline std::span<const UrlId> Distinct(std::span<const UrlId> links, std::vector<UrlId>& scratch) {
  if (std::adjacent_find(links.begin(), links.end()) == links.end()) return links;
  scratch.clear();
  ForDistinct(links, 0, [&](UrlId l) {
    scratch.push_back(l);
    return true;
  });
  return scratch;
}

}  // namespace sitegauge::report
