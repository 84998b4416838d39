/*
 * Pins down two helpers whose output ends up in what users read: Quote, checked through a table of
 * inputs and expected literals, and StatusText, checked on a few codes.
 */
#include "http/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "common/quote.h"

namespace sitegauge::http {
namespace {

TEST(QuoteTest, EscapesLikeGoQuoting) {
  struct Case {
    const char* label;
    // A std::string rather than a C string, so that the "other controls" case can hold a zero
    // byte, kept by its explicit length of 3.
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "http://a/b?c=d", R"("http://a/b?c=d")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"c escapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"other controls", std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"printable utf-8 kept", "h\xc3\xa9llo \xe4\xb8\x96", "\"h\xc3\xa9llo \xe4\xb8\x96\""},
      {"invalid utf-8", "a\xff\xc3", R"("a\xff\xc3")"},
      {"no-break space", "a\xc2\xa0z", R"("a\u00a0z")"},
      {"byte order mark", "\xef\xbb\xbf", R"("\ufeff")"},
      {"C1 control", "\xc2\x85", R"("\u0085")"},
      {"private use plane", "\xf3\xb0\x80\x80", R"("\U000f0000")"},
      {"emoji kept", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.label;
}

TEST(StatusTextTest, StandardPhrases) {
  EXPECT_EQ(StatusText(200), "OK");
  EXPECT_EQ(StatusText(404), "Not Found");
  EXPECT_EQ(StatusText(308), "Permanent Redirect");
  // A code without a standard phrase gives empty text.
  EXPECT_EQ(StatusText(299), "");
}

}  // namespace
}  // namespace sitegauge::http
