/*
 * Tables and small checks for the text helpers: trimming by Unicode white space, printf-style
 * formatting, ASCII-only case folding and hexadecimal digits. Many rows sit at the edges, where a
 * neighbouring code point or byte must be treated differently.
 */
#include "common/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace sitegauge {
namespace {

TEST(TrimSpaceTest, RemovesUnicodeWhiteSpaceAtBothEnds) {
  // U+200B comes right after the last space of the range U+2000..U+200A, so its row pins the upper
  // bound.
  struct Case {
    const char* label;
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"empty", "", ""},
      {"ascii blanks", " \t\r\n x y \v\f", "x y"},
      {"no-break space and ideographic space", "\xC2\xA0/x\xE3\x80\x80", "/x"},
      {"line separator and NEL", "\xE2\x80\xA8\xC2\x85/x\xE2\x80\xA9", "/x"},
      {"only spaces", " \xE2\x80\x82 ", ""},
      {"zero width space is not white space", "\xE2\x80\x8B/x", "\xE2\x80\x8B/x"},
      {"invalid byte kept", "\xFF /x \xFF", "\xFF /x \xFF"},
      {"inner spaces kept", "a  b", "a  b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimSpace(c.in), c.want) << c.label;
  }
}

TEST(FormatTest, FormatsLikePrintf) {
  EXPECT_EQ(Format("Checking %d links...\n", 3), "Checking 3 links...\n");
  // A formatted length of 0 takes the path without a second vsnprintf.
  EXPECT_EQ(Format("%s", ""), "");
}

// Only A-Z and a-z fold; every other byte, UTF-8 included, is itself.
TEST(AsciiCaseTest, FoldsOnlyAsciiLetters) {
  struct Row {
    const char* label;
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  // '@' and '`', '[' and '{', and the bytes 0x89 and 0xA9 lie 32 apart just as 'A' and 'a' do, so
  // ignoring that bit blindly would match them.
  const Row rows[] = {
      {"same", "gzip", "gzip", true},
      {"letters differ in case", "Content-Length", "content-LENGTH", true},
      {"lengths differ", "gzip", "gzip ", false},
      {"@ and ` are not a case pair", "@", "`", false},
      {"[ and { are not a case pair", "[", "{", false},
      {"non-ASCII bytes do not fold", "\xc3\x89", "\xc3\xa9", false},
      {"empty", "", "", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(EqualsIgnoreAsciiCase(row.a, row.b), row.equal) << row.label;
    EXPECT_EQ(EqualsIgnoreAsciiCase(row.b, row.a), row.equal) << row.label;
  }
  EXPECT_EQ(AsciiLower("MiXeD-\xc3\x89"), "mixed-\xc3\x89");
  std::string out = "x:";
  AppendAsciiLower(out, "HTTPS");
  EXPECT_EQ(out, "x:https");
}

TEST(HexTest, DigitsOfEitherCase) {
  std::string digits;
  // Tries all 256 byte values; they come in ASCII order, hence upper case before lower in the
  // expected text.
  for (int c = 0; c < 256; ++c) {
    if (IsHexDigit(static_cast<char>(c))) digits += static_cast<char>(c);
  }
  EXPECT_EQ(digits, "0123456789ABCDEFabcdef");
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(HexDigitValue(kUpperHexDigits[v]), v);
    EXPECT_EQ(HexDigitValue(kLowerHexDigits[v]), v);
  }
  EXPECT_EQ(HexDigitValue('g'), -1);
  EXPECT_EQ(HexDigitValue('\xc6'), -1);
}

}  // namespace
}  // namespace sitegauge
