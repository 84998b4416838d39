/*
 * Runs Quote over a table of inputs and compares each whole result, quotes included, with the
 * exact text wanted. The rows go from plain text through controls and invisible but valid code
 * points to malformed UTF-8, where each bad byte gets an escape of its own.
 */
#include "common/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace sitegauge {
namespace {

TEST(QuoteTest, EscapesAsGoQuotingDoes) {
  struct Row {
    const char* label;
    // A std::string rather than a C string, so that the row of controls can begin with a zero
    // byte.
    std::string in;
    std::string want;
  };
  // Raw literals spell the escapes Quote must write out: R"("\xff")" is six characters, not three.
  const Row rows[] = {
      {"empty", "", R"("")"},
      {"plain URL", "http://a/b?c=d", R"("http://a/b?c=d")"},
      {"quote", "a\"b", R"("a\"b")"},
      {"backslash", "a\\b", R"("a\\b")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"c escapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"other controls", std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"printable Unicode kept", "caf\u00e9 \u65e5\u672c", "\"caf\u00e9 \u65e5\u672c\""},
      {"printable utf-8 kept", "h\xc3\xa9llo \xe4\xb8\x96", "\"h\xc3\xa9llo \xe4\xb8\x96\""},
      {"emoji kept", "\U0001F600", "\"\U0001F600\""},
      {"no-break space", "a\u00a0z", R"("a\u00a0z")"},
      {"soft hyphen", "\u00ad", R"("\u00ad")"},
      {"zero-width space", "\u200b", R"("\u200b")"},
      {"byte order mark", "\xef\xbb\xbf", R"("\ufeff")"},
      {"C1 control", "\u0085", R"("\u0085")"},
      {"language tag", "\U000E0001", R"("\U000e0001")"},
      {"private use plane", "\xf3\xb0\x80\x80", R"("\U000f0000")"},
      {"U+FFFD itself is printable", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"byte that is never UTF-8", "\xff", R"("\xff")"},
      {"cut short", "a\xff\xc3", R"("a\xff\xc3")"},
      {"overlong", "\xc0\xaf", R"("\xc0\xaf")"},
      {"surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
  };
  for (const Row& row : rows) EXPECT_EQ(Quote(row.in), row.want) << row.label;
}

}  // namespace
}  // namespace sitegauge
