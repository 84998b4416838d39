// The byte scanners in use against their plain twins, over every string,
// escape and white-space text of the reader's and writer's tests, from every
// start. In a build without SIMD both sides are the plain forms.
#include "common/scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json_cases.h"

namespace sitegauge {
namespace {

// The texts, each also at every shift against the sixteen-byte blocks and
// with a tail of plain text, so that the stop falls in a block, across one
// and in the part after the last whole block.
std::vector<std::string> texts() {
  std::vector<std::string> out;
  for (const auto* table : {&json_cases::kEscapes, &json_cases::kPlacedEscapes}) {
    for (const json_cases::Escape& row : *table) {
      for (std::size_t at = 0; at <= 20; ++at) {
        out.push_back(std::string(at, 'a') + std::string(row.in) + std::string(17, 'z'));
      }
    }
  }
  out.push_back(json_cases::ReadStringCases().Text);
  for (const json_cases::Run& run : json_cases::BlankRuns()) {
    for (std::size_t shift = 0; shift < 20; ++shift) {
      const std::string head = "[" + std::string(shift, ' ') + "1," + run.Text;
      out.push_back(head);
      for (const json_cases::After& after : json_cases::kAfterRuns)
        out.push_back(head + after.Text);
    }
  }
  return out;
}

TEST(ScanTest, EachScannerEqualsItsPlainTwin) {
  for (const std::string& text : texts()) {
    const char* p = text.data();
    const std::size_t n = text.size();
    for (std::size_t i = 0; i <= n; ++i) {
      const std::string where = "from " + std::to_string(i) + " of \"" + text + "\"";
      EXPECT_EQ(scan::ReadTextEnd(p, i, n), scan::plain::ReadTextEnd(p, i, n)) << where;
      EXPECT_EQ(scan::WrittenTextEnd(p, i, n), scan::plain::WrittenTextEnd(p, i, n)) << where;
      const scan::BlankRun got = scan::SkipBlanks(p, i, n);
      const scan::BlankRun want = scan::plain::SkipBlanks(p, i, n);
      EXPECT_EQ(got.Stop, want.Stop) << where;
      EXPECT_EQ(got.Feeds, want.Feeds) << where;
      if (want.Feeds != 0) {
        EXPECT_EQ(got.AfterLastFeed, want.AfterLastFeed) << where;
      }
      if (i + 16 <= n) {
        EXPECT_EQ(scan::Indent(p + i), scan::plain::Indent(p + i)) << where;
      }
      // The text against itself with one byte changed there.
      std::string other = text;
      if (i < n) other[i] = static_cast<char>(other[i] ^ 0x20);
      EXPECT_EQ(scan::CommonPrefix(p, other.data(), n),
                scan::plain::CommonPrefix(p, other.data(), n))
          << where;
    }
  }
}

// The plain forms' own meaning where the twins could agree on a wrong one.
TEST(ScanTest, PlainFormsStopWhereTheirContractsSay) {
  const std::string text = "ab\"c\\d<e>f&g\x01h\xC3\xA9";
  EXPECT_EQ(scan::plain::ReadTextEnd(text.data(), 0, text.size()), 2u);
  EXPECT_EQ(scan::plain::ReadTextEnd(text.data(), 3, text.size()), 4u);
  EXPECT_EQ(scan::plain::ReadTextEnd(text.data(), 5, text.size()), 12u);  // < > & are plain text
  EXPECT_EQ(scan::plain::ReadTextEnd(text.data(), 13, text.size()), 14u);
  EXPECT_EQ(scan::plain::WrittenTextEnd(text.data(), 5, text.size()), 6u);
  EXPECT_EQ(scan::plain::WrittenTextEnd(text.data(), 7, text.size()), 8u);
  EXPECT_EQ(scan::plain::WrittenTextEnd(text.data(), 9, text.size()), 10u);

  const std::string blanks = " \t\n \r\n  x";
  const scan::BlankRun run = scan::plain::SkipBlanks(blanks.data(), 0, blanks.size());
  EXPECT_EQ(run.Stop, 8u);
  EXPECT_EQ(run.Feeds, 2u);
  EXPECT_EQ(run.AfterLastFeed, 6u);

  struct Row {
    const char* Label;
    std::string Text;  // sixteen bytes
    std::size_t Want;
  };
  const Row rows[] = {
      {"a token at once", "\"abcdefghijklmno", 0},
      {"spaces then a token", "    \"abcdefghijk", 4},
      {"fifteen spaces then a token", std::string(15, ' ') + "]", 15},
      {"all spaces", std::string(16, ' '), scan::kNoIndent},
      {"a tab", "  \t\"abcdefghijkl", scan::kNoIndent},
      {"a line feed", "  \n\"abcdefghijkl", scan::kNoIndent},
      {"a non-ASCII byte",
       "  \xC3\xA9"
       "abcdefghijkl",
       scan::kNoIndent},
  };
  for (const Row& row : rows) {
    ASSERT_EQ(row.Text.size(), 16u) << row.Label;
    EXPECT_EQ(scan::plain::Indent(row.Text.data()), row.Want) << row.Label;
    EXPECT_EQ(scan::Indent(row.Text.data()), row.Want) << row.Label;
  }
}

}  // namespace
}  // namespace sitegauge
