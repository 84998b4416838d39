// Fetching ahead what the writing reads next. The texts of a report and the
// coded lists of its pages lie scattered in memory, and a loop that reads one
// after the other waits on each; asking a few entries ahead hides the wait.
#pragma once

#include <cstddef>

namespace sitegauge::report {

// How far ahead a loop over texts asks for a text's view, and for its bytes:
// half as far, so that the view has come by the time its bytes are asked for.
inline constexpr std::size_t kViewAhead = 16;
inline constexpr std::size_t kBytesAhead = kViewAhead / 2;
// How far ahead a loop over pages asks for a page's coded list.
inline constexpr std::size_t kListAhead = 8;

// These are always inlined: GCC finds a function that only fetches ahead to
// be pure, and drops a call of it whose result goes unused, prefetches and
// all, unless it was inlined first.

// A hint only: p need not be valid.
[[gnu::always_inline]] inline void Prefetch(const void* p) { __builtin_prefetch(p); }

// In a loop over entries k < n whose texts are those of idAt(k) in report r:
// what entry k asks for ahead.
template <typename Report, typename IdAt>
[[gnu::always_inline]] inline void FetchTextsAhead(const Report& r, std::size_t k, std::size_t n,
                                                   const IdAt& idAt) {
  if (k + kViewAhead < n) Prefetch(r.TextPlace(idAt(k + kViewAhead)));
  if (k + kBytesAhead < n) Prefetch(r.Text(idAt(k + kBytesAhead)).data());
}

}  // namespace sitegauge::report
