#include "common/strings.h"

#include <gtest/gtest.h>

namespace sitegauge {
namespace {

TEST(TrimSpaceTest, RemovesUnicodeWhiteSpaceAtBothEnds) {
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
  EXPECT_EQ(Format("%s", ""), "");
}

}  // namespace
}  // namespace sitegauge
