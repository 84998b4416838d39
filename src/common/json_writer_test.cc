/*
 * Checks the exact bytes of escaped strings and of whole documents. The string tests run shared
 * tables of escapes, alone and shifted through longer text; the writer tests compare complete
 * output, so a misplaced comma, blank or line break fails them. The last test builds one document
 * twice, once with a single writer and once from separately written parts, and expects the same
 * text.
 */
#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/json_cases.h"

namespace sitegauge {
namespace {

std::string quotedText(std::string_view s) {
  std::string out;
  AppendJsonString(&out, s);
  return out;
}

TEST(AppendJsonStringTest, EscapesEachRule) {
  // want is without the enclosing quotes.
  for (const json_cases::Escape& row : json_cases::kEscapes) {
    EXPECT_EQ(quotedText(row.in), "\"" + std::string(row.want) + "\"") << row.label;
  }
}

// Long texts are scanned in blocks; an escape must be found wherever it falls,
// at a block's edge, across one, or in the tail after the last full block.
TEST(AppendJsonStringTest, FindsEscapesAtEveryPosition) {
  for (const json_cases::Escape& row : json_cases::kPlacedEscapes) {
    // Positions 0 to 48 move the escape through three whole sixteen-byte blocks and to the start
    // of a fourth. A tail of 17 leaves at least one full block after it, while a tail of 0 makes
    // it end the text.
    for (std::size_t at = 0; at <= 48; ++at) {
      for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{17}}) {
        const std::string before(at, 'a');
        const std::string tail(after, 'z');
        const std::string in = before + std::string(row.in) + tail;
        const std::string want = "\"" + before + std::string(row.want) + tail + "\"";
        EXPECT_EQ(quotedText(in), want)
            << row.label << " at " << at << " with " << after << " after";
      }
    }
  }
}

TEST(AppendJsonStringTest, AppendsWithoutTouchingWhatIsThere) {
  std::string out = "prefix:";
  AppendJsonString(&out, "a&b");
  EXPECT_EQ(out, "prefix:\"a\\u0026b\"");
}

TEST(JsonWriterTest, ScalarsAtTopLevel) {
  struct Row {
    const char* label;
    // The lambdas below capture nothing, so they convert to this plain function pointer.
    void (*write)(JsonWriter&);
    const char* want;
  };
  // The large number is 2^53 + 1, which a double cannot hold; a detour through floating point
  // would change its last digit.
  const Row rows[] = {
      {"string", [](JsonWriter& w) { w.String("x"); }, "\"x\""},
      {"zero", [](JsonWriter& w) { w.Int(0); }, "0"},
      {"negative", [](JsonWriter& w) { w.Int(-42); }, "-42"},
      {"large", [](JsonWriter& w) { w.Int(9007199254740993); }, "9007199254740993"},
      {"true", [](JsonWriter& w) { w.Bool(true); }, "true"},
      {"false", [](JsonWriter& w) { w.Bool(false); }, "false"},
      {"null", [](JsonWriter& w) { w.Null(); }, "null"},
      {"empty object",
       [](JsonWriter& w) {
         w.BeginObject();
         w.End();
       },
       "{}"},
      {"empty array",
       [](JsonWriter& w) {
         w.BeginArray();
         w.End();
       },
       "[]"},
  };
  for (const Row& row : rows) {
    std::string out;
    JsonWriter w(&out);
    row.write(w);
    EXPECT_EQ(out, row.want) << row.label;
  }
}

TEST(JsonWriterTest, IndentsNestedAndEmptyContainers) {
  std::string out;
  JsonWriter w(&out);
  w.BeginObject();
  w.Key("a");
  w.String("x");
  w.Key("empty list");
  // Closed without a value, so no line break is written between the brackets.
  w.BeginArray();
  w.End();
  w.Key("empty map");
  w.BeginObject();
  w.End();
  w.Key("list");
  w.BeginArray();
  w.Int(1);
  w.BeginObject();
  w.Key("ok");
  w.Bool(true);
  w.Key("none");
  w.Null();
  w.End();
  w.BeginArray();
  w.End();
  w.BeginArray();
  w.BeginArray();
  w.String("deep");
  w.End();
  w.End();
  w.End();
  // Keys take the same escaping as string values.
  w.Key("<&>");
  w.BeginObject();
  w.Key("k");
  w.BeginArray();
  w.String("v");
  w.End();
  w.End();
  w.End();
  const std::string want =
      "{\n"
      "  \"a\": \"x\",\n"
      "  \"empty list\": [],\n"
      "  \"empty map\": {},\n"
      "  \"list\": [\n"
      "    1,\n"
      "    {\n"
      "      \"ok\": true,\n"
      "      \"none\": null\n"
      "    },\n"
      "    [],\n"
      "    [\n"
      "      [\n"
      "        \"deep\"\n"
      "      ]\n"
      "    ]\n"
      "  ],\n"
      "  \"\\u003c\\u0026\\u003e\": {\n"
      "    \"k\": [\n"
      "      \"v\"\n"
      "    ]\n"
      "  }\n"
      "}";
  EXPECT_EQ(out, want) << "want:\n" << want << "\ngot:\n" << out;
}

TEST(JsonWriterTest, IndentsBeyondThirtyTwoLevels) {
  // Depth 40 needs 80 blanks. Up to depth 32 the 64 blanks of kBreak suffice; from depth 33 on
  // Break writes the comma, newline and blanks separately, so both ways are covered.
  constexpr int kDepth = 40;
  std::string out;
  JsonWriter w(&out);
  std::string want;
  for (int d = 0; d < kDepth; ++d) {
    w.BeginArray();
    // The newline after each bracket comes from the break before the next value, which is why the
    // first bracket has nothing in front of it.
    want += std::string(2 * d, ' ') + "[\n";
  }
  w.Int(1);
  // A second value makes the deep break carry a comma as well.
  w.Int(2);
  want += std::string(2 * kDepth, ' ') + "1,\n" + std::string(2 * kDepth, ' ') + "2";
  for (int d = kDepth - 1; d >= 0; --d) {
    w.End();
    // Each End indents for the depth left after its level is popped, hence d counts down from
    // kDepth - 1 to 0.
    want += "\n" + std::string(2 * d, ' ') + "]";
  }
  EXPECT_EQ(out, want) << "want:\n" << want << "\ngot:\n" << out;
}

TEST(JsonWriterTest, AppendsToExistingText) {
  std::string out = "x";
  JsonWriter w(&out);
  // At the top level no container is open, so the bracket follows the existing text without a
  // separator.
  w.BeginArray();
  w.String("a");
  w.End();
  EXPECT_EQ(out, "x[\n  \"a\"\n]");
}

// A document whose entries are made by writers of their own, into strings of
// their own, and put in place: the same bytes as one writer makes, for the
// first entries of a container and for those that follow.
TEST(JsonWriterTest, PartsMadeApartJoinIntoTheWholeDocument) {
  // Needs an object already open in w, since it writes keys straight away; it closes just the
  // arrays it opens and leaves that object to its owner.
  const auto entries = [](JsonWriter& w, int from, int to) {
    for (int i = from; i < to; ++i) {
      w.Key("k" + std::to_string(i));
      w.BeginArray();
      w.Int(i);
      w.End();
    }
  };
  std::string whole;
  JsonWriter one(&whole);
  one.BeginObject();
  one.Key("map");
  one.BeginObject();
  entries(one, 0, 3);
  one.End();
  one.End();

  std::string frame;
  JsonWriter w(&frame);
  w.BeginObject();
  w.Key("map");
  w.BeginObject();
  std::string first;
  // The inner map has no entries yet, so this part begins with a newline and no comma.
  JsonWriter firstPart(&first, w.Here());
  entries(firstPart, 0, 1);
  // Must come before the next Here(): the copy then records that the map has entries, and the
  // second part begins with a comma. It also makes w's own End put the closing brace on a new
  // line.
  w.Added();
  std::string rest;
  JsonWriter restPart(&rest, w.Here());
  entries(restPart, 1, 3);
  w.Added();
  // Taken before the two End calls, head stops just after the map's opening brace. What frame
  // gains afterwards is the closing text, so the parts belong between the two.
  const std::string head = frame;
  w.End();
  w.End();
  EXPECT_EQ(head + first + rest + frame.substr(head.size()), whole);
}

}  // namespace
}  // namespace sitegauge
