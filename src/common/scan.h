// The byte scanners of the JSON reader and writer. Each comes as a plain
// function (scan::plain), which is its meaning, and where the build has SSE2
// (and SITEGAUGE_SIMD is not turned off) as a twin (scan::sse2) that reads
// sixteen bytes at a time and must return the same; scan::ReadTextEnd and
// the others are the ones the build uses. scan_test runs the reader's and
// writer's cases through both.
// Pure; safe from any thread.
#pragma once

#include <cstddef>

#if defined(__SSE2__) && !defined(SITEGAUGE_NO_SIMD)
#define SITEGAUGE_SCAN_SSE2 1
#include <emmintrin.h>
#endif

namespace sitegauge::scan {

// What ends a run of plain string text for the reader: a quotation mark, a
// backslash, a control byte or a non-ASCII byte.
constexpr bool EndsReadText(unsigned char c) {
  return c < 0x20 || c >= 0x80 || c == '"' || c == '\\';
}
// What the writer does not copy as it is: the same, and <, > and &.
constexpr bool EndsWrittenText(unsigned char c) {
  return EndsReadText(c) || c == '<' || c == '>' || c == '&';
}

// A run of JSON white space (space, tab, CR, LF) from some position: where it
// stops (the first other byte, or the end), how many line feeds it holds, and
// the position just after the last of them when it holds any.
struct BlankRun {
  std::size_t Stop = 0;
  std::size_t Feeds = 0;
  std::size_t AfterLastFeed = 0;
};

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The usual indentation of a written document: p[0, 16) begins with spaces
// (maybe none) followed by a printable ASCII byte other than the space. The
// number of spaces, or kNoIndent when the sixteen bytes do not look so.
inline constexpr std::size_t kNoIndent = ~std::size_t{0};

namespace plain {

// The position of the first byte in p[i, end) that ends plain text read, or end.
inline std::size_t ReadTextEnd(const char* p, std::size_t i, std::size_t end) {
  while (i < end && !EndsReadText(static_cast<unsigned char>(p[i]))) ++i;
  return i;
}

// The position of the first byte in p[i, end) that the writer escapes or
// checks, or end.
inline std::size_t WrittenTextEnd(const char* p, std::size_t i, std::size_t end) {
  while (i < end && !EndsWrittenText(static_cast<unsigned char>(p[i]))) ++i;
  return i;
}

// The run of white space in p[i, end) from i.
inline BlankRun SkipBlanks(const char* p, std::size_t i, std::size_t end) {
  BlankRun run;
  for (; i < end && IsBlank(p[i]); ++i) {
    if (p[i] == '\n') {
      ++run.Feeds;
      run.AfterLastFeed = i + 1;
    }
  }
  run.Stop = i;
  return run;
}

// The indentation at p, as kNoIndent above says.
inline std::size_t Indent(const char* p) {
  std::size_t k = 0;
  while (k < 16 && p[k] == ' ') ++k;
  if (k == 16) return kNoIndent;
  const auto c = static_cast<unsigned char>(p[k]);
  return c > ' ' && c < 0x80 ? k : kNoIndent;
}

// The length of the common prefix of a[0, n) and b[0, n).
inline std::size_t CommonPrefix(const char* a, const char* b, std::size_t n) {
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace plain

#if defined(SITEGAUGE_SCAN_SSE2)

namespace sse2 {

namespace detail {

// The number of bits set in a 16-bit mask. POPCNT is not in the x86-64
// baseline, and without it __builtin_popcount is a library call.
inline unsigned CountBits16(unsigned m) {
  m = m - ((m >> 1) & 0x5555);
  m = (m & 0x3333) + ((m >> 2) & 0x3333);
  m = (m + (m >> 4)) & 0x0F0F;
  return (m + (m >> 8)) & 0x1F;
}

// The lowest bit that is clear in m, alone: adding one carries through the
// low run of set bits into the first clear one, and ~m keeps only that bit.
constexpr unsigned LowestClearBit(unsigned m) { return ~m & (m + 1); }

inline __m128i Load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Bytes that end read text: a signed comparison with the space catches the
// control bytes and every byte >= 0x80.
inline __m128i ReadStops(__m128i v) {
  __m128i hit = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
  return _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
}

inline unsigned Mask(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }

}  // namespace detail

inline std::size_t ReadTextEnd(const char* p, std::size_t i, std::size_t end) {
  for (; i + 16 <= end; i += 16) {
    const unsigned mask = detail::Mask(detail::ReadStops(detail::Load(p + i)));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  return plain::ReadTextEnd(p, i, end);
}

inline std::size_t WrittenTextEnd(const char* p, std::size_t i, std::size_t end) {
  for (; i + 16 <= end; i += 16) {
    const __m128i v = detail::Load(p + i);
    __m128i hit = detail::ReadStops(v);
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
    const unsigned mask = detail::Mask(hit);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  return plain::WrittenTextEnd(p, i, end);
}

// The run of white space in p[i, end) from i.
inline BlankRun SkipBlanks(const char* p, std::size_t i, std::size_t end) {
  BlankRun run;
  for (; i + 16 <= end; i += 16) {
    const __m128i v = detail::Load(p + i);
    const __m128i feeds = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
    __m128i blank =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
    blank = _mm_or_si128(blank, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), feeds));
    const unsigned stop = ~detail::Mask(blank) & 0xFFFF;
    unsigned lines = detail::Mask(feeds);
    // Only the line feeds before the first other byte belong to the run.
    if (stop != 0) lines &= (1U << __builtin_ctz(stop)) - 1;
    if (lines != 0) {
      run.Feeds += (lines & (lines - 1)) == 0 ? 1 : detail::CountBits16(lines);
      run.AfterLastFeed = i + static_cast<std::size_t>(32 - __builtin_clz(lines));
    }
    if (stop != 0) {
      run.Stop = i + static_cast<std::size_t>(__builtin_ctz(stop));
      return run;
    }
  }
  const BlankRun tail = plain::SkipBlanks(p, i, end);
  run.Stop = tail.Stop;
  run.Feeds += tail.Feeds;
  if (tail.Feeds != 0) run.AfterLastFeed = tail.AfterLastFeed;
  return run;
}

inline std::size_t Indent(const char* p) {
  const __m128i v = detail::Load(p);
  const __m128i space = _mm_set1_epi8(' ');
  const unsigned blanks = detail::Mask(_mm_cmpeq_epi8(v, space));
  // A signed comparison: only ASCII bytes above the space count.
  const unsigned tokens = detail::Mask(_mm_cmpgt_epi8(v, space));
  // The first byte that is not a space; bit 16 when all sixteen are.
  const unsigned first = detail::LowestClearBit(blanks);
  if ((first & tokens) == 0) return kNoIndent;
  return static_cast<std::size_t>(__builtin_ctz(first));
}

inline std::size_t CommonPrefix(const char* a, const char* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const unsigned same = detail::Mask(_mm_cmpeq_epi8(detail::Load(a + i), detail::Load(b + i)));
    if (same != 0xFFFF) return i + static_cast<std::size_t>(__builtin_ctz(~same));
  }
  return i + plain::CommonPrefix(a + i, b + i, n - i);
}

}  // namespace sse2

namespace fast = sse2;
#else
namespace fast = plain;
#endif

using fast::CommonPrefix;
using fast::Indent;
using fast::ReadTextEnd;
using fast::SkipBlanks;
using fast::WrittenTextEnd;

}  // namespace sitegauge::scan
