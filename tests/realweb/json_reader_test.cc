/*
 * Feeds short literal texts to ParseJson and checks the decoded tree or the presence of an error.
 * Accepted input covers string escapes, a nested document and the number forms; the last test
 * covers refused input.
 */
#include "realweb/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace sitegauge::realweb {
namespace {

TEST(JsonReaderTest, DecodesTheEscapesTheReportUses) {
  struct Row {
    const char* label;
    const char* json;
    std::string want;
  };
  // Raw literals hand the backslashes to the reader undecoded. The split in the UTF-8 row keeps
  // the compiler from reading the "c" of "cher" as part of the hex escape.
  const Row rows[] = {
      {"plain", R"("http://site/a")", "http://site/a"},
      {"html-safe escapes", R"("?a=1\u0026b=\u003c2\u003e")", "?a=1&b=<2>"},
      {"short escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {"raw UTF-8 unchanged",
       "\"b\xC3\xBC"
       "cher\"",
       "b\xC3\xBC"
       "cher"},
      {"replacement character", R"("\ufffd")", "\xEF\xBF\xBD"},
      {"line separator", R"("\u2028")", "\xE2\x80\xA8"},
      {"surrogate pair", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
  };
  for (const Row& row : rows) {
    const JsonParse parsed = ParseJson(row.json);
    EXPECT_EQ(parsed.Error, "") << row.label;
    EXPECT_EQ(parsed.Value.String, row.want) << row.label;
  }
}

TEST(JsonReaderTest, ReadsAReportShapedDocument) {
  const JsonParse parsed = ParseJson(R"({
  "target": "http://site/",
  "crawledUrls": [],
  "linkStatuses": [
    {
      "url": "http://site/",
      "statusCode": 404,
      "ok": false,
      "error": ""
    }
  ],
  "pageOutlinks": {}
}
)");
  // Stops the test here on a failed parse, as the lines below dereference what Find returns.
  ASSERT_EQ(parsed.Error, "");
  ASSERT_NE(parsed.Value.Find("target"), nullptr);
  EXPECT_EQ(parsed.Value.Find("target")->String, "http://site/");
  EXPECT_TRUE(parsed.Value.Find("crawledUrls")->Array.empty());
  EXPECT_EQ(parsed.Value.Find("missing"), nullptr);
  const JsonValue& record = parsed.Value.Find("linkStatuses")->Array.at(0);
  EXPECT_EQ(record.Find("statusCode")->Number, 404);
  EXPECT_FALSE(record.Find("ok")->Bool);
  // Bool is false by default, so the check above would also pass for a value of another kind.
  EXPECT_EQ(record.Find("ok")->Type, JsonValue::Kind::kBool);
}

TEST(JsonReaderTest, ReadsNumbersOfEveryForm) {
  // Caddy's access log, read through the same reader, holds fractions.
  const JsonParse parsed = ParseJson(R"([0, -12, 0.000137668, 1e3, 2.5E-1])");
  ASSERT_EQ(parsed.Error, "");
  ASSERT_EQ(parsed.Value.Array.size(), 5U);
  // Whole numbers of this size are exact in a double, so plain equality will do.
  EXPECT_EQ(parsed.Value.Array[1].Number, -12);
  EXPECT_DOUBLE_EQ(parsed.Value.Array[2].Number, 0.000137668);
  EXPECT_EQ(parsed.Value.Array[3].Number, 1000);
  EXPECT_DOUBLE_EQ(parsed.Value.Array[4].Number, 0.25);
}

// Asks only for some error, not for a certain message. The last row is no raw literal, so its
// string holds a real newline byte.
TEST(JsonReaderTest, RejectsWhatIsNotOneDocument) {
  const char* rows[] = {
      "",        "{",           R"({"a": 1,})", R"(["a" "b"])", R"("unterminated)",
      R"("\x")", R"("\ud800")", "{} {}",        "[01]",         "\"a\nb\"",
  };
  for (const char* row : rows) EXPECT_NE(ParseJson(row).Error, "") << row;
}

}  // namespace
}  // namespace sitegauge::realweb
