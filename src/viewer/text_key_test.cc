#include "viewer/text_key.h"

#include <gtest/gtest.h>

#include <string>

namespace sitegauge::viewer {
namespace {

constexpr std::size_t kHead = TextKey::kHeadBytes;

// A key built from pieces of `step` bytes.
TextKey keyOf(const std::string& text, std::size_t step) {
  TextKey key;
  for (std::size_t at = 0; at < text.size(); at += step) key.Append(text.substr(at, step));
  return key;
}

int sign(int c) { return (c > 0) - (c < 0); }

TEST(TextKeyTest, OrdersAsTheBytesDoWhereTheHeadsTell) {
  const std::string head(kHead, 'h');
  struct Row {
    const char* Label;
    std::string A, B;
    int Want;      // the byte order's sign
    bool Unknown;  // Compare may differ from it
  };
  const Row rows[] = {
      {"short texts", "https://a/x", "https://a/y", -1, false},
      {"a prefix first", "https://a/", "https://a/x", -1, false},
      {"equal short texts", "https://a/x", "https://a/x", 0, false},
      {"empty and not", "", "x", -1, false},
      {"whole head against a longer text", head, head + "x", -1, false},
      {"long texts that differ in their heads", "a" + head, "b" + head, -1, false},
      {"long against short by the head", "b" + head, "a", 1, false},
      {"equal long texts", head + "tail", head + "tail", 0, false},
      {"long texts alike past the head, unequal", head + "x", head + "y", -1, true},
      {"long texts alike past the head, sizes differ", head + "xy", head + "x", 1, true},
  };
  for (const Row& row : rows) {
    for (const std::size_t step : {std::size_t{1} << 16, std::size_t{7}, kHead + 100}) {
      if (step == 7 && row.A.size() > 4096) continue;  // slow, and splits are covered below
      const TextKey a = keyOf(row.A, step), b = keyOf(row.B, step);
      EXPECT_EQ(a.OrderUnknown(b), row.Unknown) << row.Label;
      EXPECT_EQ(a == b, row.Want == 0) << row.Label;
      EXPECT_EQ(sign(a.Compare(b)), -sign(b.Compare(a))) << row.Label;
      if (!row.Unknown) {
        EXPECT_EQ(sign(a.Compare(b)), row.Want) << row.Label;
      }
      EXPECT_EQ(a.Size(), row.A.size()) << row.Label;
      EXPECT_EQ(a.Whole(), row.A.size() <= kHead) << row.Label;
    }
  }
}

// The hash of the whole is the same for any split, and HashText's.
TEST(TextKeyTest, HashesTheWholeTextWhateverItsPieces) {
  const std::string longText = std::string(kHead, 'h') + "0123456789abcdef";
  const std::string texts[] = {"", "a", "https://site/page", std::string(kHead, 'z'), longText};
  for (const std::string& text : texts) {
    const std::uint64_t want = HashText(text);
    for (const std::size_t step : {std::size_t{3}, std::size_t{8}, std::size_t{1} << 20}) {
      if (step == 3 && text.size() > 4096) continue;
      EXPECT_EQ(keyOf(text, step).Hash(), want) << text.size() << " in pieces of " << step;
    }
  }
  EXPECT_NE(HashText("a"), HashText(std::string("a\0", 2)));
  EXPECT_NE(HashText(longText), HashText(longText + "g"));
}

}  // namespace
}  // namespace sitegauge::viewer
