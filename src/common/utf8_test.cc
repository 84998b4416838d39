/*
 * Checks the decoder from two sides. A table of byte strings pins the edges of the multi-byte
 * ranges and the malformed forms just outside them. A round trip through the encoder then covers
 * the whole scalar range. Malformed input must give value 0 and width 0, so for value 0 the width
 * alone tells a real NUL from a failure.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace sitegauge {
namespace {

TEST(DecodeRuneTest, TakesWholeSequencesOnly) {
  struct Row {
    const char* label;
    std::string_view in;
    std::uint32_t value;
    std::size_t width;
  };
  // The NUL row gives its length because a view built from the bare literal would stop at the NUL.
  const Row rows[] = {
      {"empty", "", 0, 0},
      {"ASCII", "a\xff", 'a', 1},
      {"NUL", std::string_view("\0x", 2), 0, 1},
      {"two bytes, lowest", "\xc2\x80", 0x80, 2},
      {"two bytes, highest", "\xdf\xbf", 0x7FF, 2},
      {"overlong two bytes", "\xc0\xaf", 0, 0},
      {"overlong C1", "\xc1\xbf", 0, 0},
      {"three bytes, lowest", "\xe0\xa0\x80", 0x800, 3},
      {"overlong three bytes", "\xe0\x9f\xbf", 0, 0},
      {"last before surrogates", "\xed\x9f\xbf", 0xD7FF, 3},
      {"surrogate", "\xed\xa0\x80", 0, 0},
      {"after surrogates", "\xee\x80\x80", 0xE000, 3},
      {"U+FFFF", "\xef\xbf\xbf", 0xFFFF, 3},
      {"four bytes, lowest", "\xf0\x90\x80\x80", 0x10000, 4},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf", 0, 0},
      {"last code point", "\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", 0, 0},
      {"lead byte F5", "\xf5\x80\x80\x80", 0, 0},
      {"stray continuation", "\x80", 0, 0},
      {"cut short", "\xe4\xb8", 0, 0},
      {"continuation missing", "\xe4\x41\x96", 0, 0},
      {"only the front is read", "\xc3\xa9\xff", 0xE9, 2},
  };
  for (const Row& row : rows) {
    const Rune r = DecodeRune(row.in);
    EXPECT_EQ(r.Value, row.value) << row.label;
    EXPECT_EQ(r.Width, row.width) << row.label;
  }
}

// Every scalar value goes out and comes back as itself.
TEST(DecodeRuneTest, ReadsBackWhatAppendUtf8Writes) {
  for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // The encoder writes surrogates as three bytes, which the decoder refuses, so they cannot come
    // back.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string s;
    AppendUtf8(cp, s);
    const Rune r = DecodeRune(s);
    // An assertion ends the test at the first mismatch instead of reporting up to a million of
    // them.
    ASSERT_EQ(r.Value, cp);
    ASSERT_EQ(r.Width, s.size()) << cp;
  }
}

}  // namespace
}  // namespace sitegauge
