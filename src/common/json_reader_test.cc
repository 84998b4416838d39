#include "common/json_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_cases.h"

namespace sitegauge {
namespace {

// Piece sizes for the source and the reader's own buffer: one byte at a time
// puts every token across a boundary; the fourth pair reads in one go; the
// last fills a small buffer at each read, so that the reader's sixteen-byte
// steps meet the buffer's end at every phase.
struct Pieces {
  std::size_t Source;
  std::size_t Buffer;
};
constexpr Pieces kPieces[] = {{1, 16}, {3, 16}, {7, 64}, {1 << 20, 1 << 20}, {1 << 20, 37}};

// Walks any document with SkipValue and Finish; the failure, or "".
std::string skipAll(std::string_view text, Pieces p) {
  JsonReader reader(TextSource(text, p.Source), "doc.json", p.Buffer);
  if (reader.SkipValue()) (void)reader.Finish();
  return reader.Failed() ? reader.Failure()->Message : "";
}

// The string values of a flat array, decoded.
std::vector<std::string> strings(std::string_view text, Pieces p) {
  JsonReader reader(TextSource(text, p.Source), "doc.json", p.Buffer);
  std::vector<std::string> out;
  EXPECT_TRUE(reader.BeginArray());
  while (reader.NextElement()) {
    std::string_view s;
    if (!reader.ReadString(&s)) break;
    out.emplace_back(s);
  }
  EXPECT_TRUE(reader.Finish()) << reader.Failure()->Message;
  return out;
}

TEST(JsonReaderTest, DecodesStringsAcrossEveryBoundary) {
  const auto [text, want] = json_cases::ReadStringCases();
  for (const Pieces p : kPieces) {
    EXPECT_EQ(strings(text, p), want) << "pieces of " << p.Source;
  }
}

// The pieces add up to the text, and none is longer than the buffer: the
// strings run to 5000 bytes, far past the small buffers, so a string held
// whole anywhere would come out as one piece.
TEST(JsonReaderTest, HandsStringsOutInPiecesNoLongerThanTheBuffer) {
  const auto [text, want] = json_cases::ReadStringCases();
  for (const Pieces p : kPieces) {
    JsonReader reader(TextSource(text, p.Source), "doc.json", p.Buffer);
    std::vector<std::string> got;
    std::size_t longest = 0;
    ASSERT_TRUE(reader.BeginArray());
    while (reader.NextElement()) {
      std::string s;
      ASSERT_TRUE(reader.ReadStringPieces([&](std::string_view piece) {
        EXPECT_FALSE(piece.empty());
        s.append(piece);
        longest = std::max(longest, piece.size());
      })) << reader.Failure()->Message;
      got.push_back(std::move(s));
    }
    EXPECT_TRUE(reader.Finish()) << reader.Failure()->Message;
    EXPECT_EQ(got, want) << "pieces of " << p.Source;
    EXPECT_LE(longest, p.Buffer) << "pieces of " << p.Source;
  }
}

// Names in pieces, long ones with escapes across the buffer's end, and the
// values after them read as ever; a cut-short name fails as a string does.
TEST(JsonReaderTest, HandsMemberNamesOutInPieces) {
  const std::string longName = std::string(70, 'k') + "\\\\\\u00e9\\n" + std::string(70, 'm');
  const std::string decoded = std::string(70, 'k') + "\\\xC3\xA9\n" + std::string(70, 'm');
  const std::string text = "{\"" + longName + "\": [1, \"" + longName + "\"], \"\": 2, \"b\":{}}";
  for (const Pieces p : kPieces) {
    JsonReader reader(TextSource(text, p.Source), "doc.json", p.Buffer);
    std::vector<std::string> names;
    std::size_t longest = 0;
    ASSERT_TRUE(reader.BeginObject());
    for (;;) {
      std::string name;
      if (!reader.NextMemberPieces([&](std::string_view piece) {
            name.append(piece);
            longest = std::max(longest, piece.size());
          })) {
        break;
      }
      names.push_back(std::move(name));
      ASSERT_TRUE(reader.SkipValue()) << reader.Failure()->Message;
    }
    EXPECT_TRUE(reader.Finish()) << reader.Failure()->Message;
    EXPECT_EQ(names, (std::vector<std::string>{decoded, "", "b"})) << "pieces of " << p.Source;
    EXPECT_LE(longest, p.Buffer);
  }
  for (const std::string_view cut : {"{\"abc", "{\"ab\\u00", "[\"abc"}) {
    JsonReader reader(TextSource(cut, 1), "doc.json", 16);
    const bool object = cut.front() == '{';
    ASSERT_TRUE(object ? reader.BeginObject() : reader.BeginArray());
    const StringPieces ignore = [](std::string_view) {};
    EXPECT_FALSE(object ? reader.NextMemberPieces(ignore)
                        : reader.NextElement() && reader.ReadStringPieces(ignore));
    ASSERT_TRUE(reader.Failed()) << cut;
    EXPECT_NE(reader.Failure()->Message.find("the document ends inside a string"),
              std::string::npos)
        << reader.Failure()->Message;
  }
}

TEST(JsonReaderTest, SkipsEveryKindOfValue) {
  const char* const kDocuments[] = {
      R"({"a": [1, -2, 3.25, -0.5e-3, 1E+9, 0], "b": {"c": null, "d": [true, false, {}]}, "e": []})",
      "  \xEF\xBB\xBF[]",  // white space before a byte order mark is not allowed...
      "\xEF\xBB\xBF{}",    // ...but a byte order mark first is
      "\"top-level string\"",
      "12345678901234567890123456789",
      "[[[[[[[[[[]]]]]]]]]]",
      "{\"\":\"\"}\r\n\t ",
  };
  const bool kValid[] = {true, false, true, true, true, true, true};
  for (std::size_t i = 0; i < std::size(kDocuments); ++i) {
    for (const Pieces p : kPieces) {
      EXPECT_EQ(skipAll(kDocuments[i], p).empty(), kValid[i])
          << kDocuments[i] << " in pieces of " << p.Source << ": " << skipAll(kDocuments[i], p);
    }
  }
}

TEST(JsonReaderTest, NamesWhereAndWhyADocumentIsInvalid) {
  struct Row {
    const char* Label;
    std::string Text;
    std::string Want;
  };
  const std::vector<Row> rows = {
      {"empty", "", "doc.json:1:1: the document ends early"},
      {"missing comma", "{\n  \"a\": 1\n  \"b\": 2\n}",
       "doc.json:3:3: expected ',' or '}' after an object member, found '\"'"},
      {"trailing comma in object", "{\"a\": 1,}",
       "doc.json:1:9: expected a member name in double quotes, found '}'"},
      {"trailing comma in array", "[1,\n 2,\n]", "doc.json:3:1: expected a JSON value, found ']'"},
      {"missing colon", "{\"a\" 1}", "doc.json:1:6: expected ':' after a member name, found '1'"},
      {"bare word", "[nul]", "doc.json:1:2: expected a JSON value, found 'n'"},
      {"single quotes", "['a']", "doc.json:1:2: expected a JSON value, found '''"},
      {"leading zero", "[01]",
       "doc.json:1:3: expected ',' or ']' after an array element, found '1'"},
      {"bare minus", "[-]", "doc.json:1:3: expected a digit in a number"},
      {"fraction without digits", "[1.]", "doc.json:1:4: expected a digit after a decimal point"},
      {"raw newline in string", "[\"a\nb\"]",
       "doc.json:1:4: a control character in a string must be escaped"},
      {"unknown escape", "[\"\\x41\"]", "doc.json:1:3: an unknown escape in a string"},
      {"short unicode escape", "[\"\\u12\"]", "doc.json:1:3: expected four hex digits after \\u"},
      {"invalid UTF-8", "[\"ok\xFF\"]", "doc.json:1:5: the text is not UTF-8"},
      {"UTF-8 cut by a quote", "[\"\xE2\x82\"]", "doc.json:1:3: the text is not UTF-8"},
      {"UTF-8 cut by the end", "[\"\xE2\x82", "doc.json:1:3: the document ends inside a string"},
      {"overlong UTF-8", "[\"\xC0\xAF\"]", "doc.json:1:3: the text is not UTF-8"},
      {"UTF-8 surrogate", "[\"\xED\xA0\x80\"]", "doc.json:1:3: the text is not UTF-8"},
      {"text after the end", "{} {}",
       "doc.json:1:4: unexpected text after the end of the document, found '{'"},
      {"control byte outside strings", "[\x01]",
       "doc.json:1:2: expected a JSON value, found byte 0x01"},
      {"column counts bytes", "[\"é\", x]", "doc.json:1:8: expected a JSON value, found 'x'"},
      {"after a byte order mark", "\xEF\xBB\xBF[x]",
       "doc.json:1:2: expected a JSON value, found 'x'"},
      {"CR LF lines", "[\r\n1,\r\n x]", "doc.json:3:2: expected a JSON value, found 'x'"},
  };
  for (const Row& row : rows) {
    for (const Pieces p : kPieces) {
      EXPECT_EQ(skipAll(row.Text, p), row.Want) << row.Label << ", pieces of " << p.Source;
    }
  }
}

TEST(JsonReaderTest, CountsLinesAndColumnsThroughWhiteSpaceRuns) {
  // Runs of many shapes, from none to past two blocks, a buffer and a line,
  // each starting at every offset of the 37-byte buffer, and a byte after
  // them that fails.
  using json_cases::Run;
  const std::vector<Run> runs = json_cases::BlankRuns();
  for (const Run& run : runs) {
    for (std::size_t shift = 0; shift < 40; ++shift) {
      const std::string head = "[" + std::string(shift, ' ') + "1," + run.Text;
      // The oracle: the line is one more than the line feeds before the
      // failing byte, and the column counts bytes from the last of them.
      const std::size_t lastFeed = head.rfind('\n');
      const auto line = 1 + std::count(head.begin(), head.end(), '\n');
      const std::size_t column =
          lastFeed == std::string::npos ? head.size() + 1 : head.size() - lastFeed;
      const std::string at = "doc.json:" + std::to_string(line) + ":" + std::to_string(column);
      for (const Pieces p : kPieces) {
        const std::string where = std::string(run.Label) + ", shifted " + std::to_string(shift) +
                                  ", pieces of " + std::to_string(p.Source) + "/" +
                                  std::to_string(p.Buffer);
        for (const json_cases::After& after : json_cases::kAfterRuns) {
          EXPECT_EQ(skipAll(head + after.Text + "]", p),
                    at + ": expected a JSON value, found " + after.Found)
              << where;
        }
        // The same run at the end: after a whole value it is allowed; inside
        // an array the early end is named where the run stops.
        EXPECT_EQ(skipAll(head, p), at + ": the document ends early") << where;
        EXPECT_EQ(skipAll("[" + std::string(shift, ' ') + "1]" + run.Text, p), "") << where;
      }
    }
  }
}

TEST(JsonReaderTest, EveryCutShortDocumentSaysItEndsEarly) {
  const std::string text =
      "{\n  \"target\": \"https://s/\\u00e9\\ud834\\udd1e\",\n  \"n\": [0, -12, 3.5e+2, true, "
      "false, "
      "null],\n  \"é€𝄞\": {\"k\": []}\n}\n";
  ASSERT_EQ(skipAll(text, kPieces[3]), "");
  for (std::size_t cut = 0; cut < text.size() - 1; ++cut) {
    const std::string prefix = text.substr(0, cut);
    for (const Pieces p : {kPieces[0], kPieces[3]}) {
      const std::string failure = skipAll(prefix, p);
      // Cut inside a multi-byte character, the text so far is not UTF-8 yet
      // may still be a prefix of some; both messages name the end.
      const bool namesTheEnd = failure.find("ends") != std::string::npos ||
                               failure.find("found the end of the document") != std::string::npos;
      EXPECT_TRUE(namesTheEnd) << "cut at " << cut << " (" << prefix << "): " << failure;
    }
  }
}

TEST(JsonReaderTest, ReadsIntegersThatFitAndRefusesTheRest) {
  struct Row {
    const char* Text;
    bool Fits;
    std::int64_t Value;
  };
  const Row rows[] = {
      {"0", true, 0},
      {"-0", true, 0},
      {"404", true, 404},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"184467440737095516160", false, 0},
      {"1.5", false, 0},
      {"1e3", false, 0},
  };
  for (const Row& row : rows) {
    JsonReader reader(TextSource(row.Text), "n");
    std::int64_t value = -1;
    EXPECT_EQ(reader.ReadInt(&value), row.Fits) << row.Text;
    if (row.Fits) {
      EXPECT_EQ(value, row.Value) << row.Text;
    } else {
      EXPECT_EQ(reader.Failure()->Message, "n:1:1: expected an integer that fits in 64 bits")
          << row.Text;
    }
  }
}

TEST(JsonReaderTest, KindMismatchesNameTheContext) {
  JsonReader reader(TextSource("{\"a\": {\"b\": \"404\"}}"), "r.json");
  std::string_view key;
  ASSERT_TRUE(reader.BeginObject());
  ASSERT_TRUE(reader.NextMember(&key));
  EXPECT_EQ(key, "a");
  reader.SetContext("\"a\"");
  ASSERT_TRUE(reader.BeginObject());
  ASSERT_TRUE(reader.NextMember(&key));
  std::int64_t n = 0;
  EXPECT_FALSE(reader.ReadInt(&n));
  EXPECT_EQ(reader.Failure()->Message, "r.json:1:13: in \"a\": expected an integer, found '\"'");
  // The first failure stays.
  EXPECT_FALSE(reader.SkipValue());
  EXPECT_FALSE(reader.Finish());
  EXPECT_EQ(reader.Failure()->Message, "r.json:1:13: in \"a\": expected an integer, found '\"'");
}

TEST(JsonReaderTest, MemberNamesOutliveRefills) {
  // Names longer than the buffer, and values that refill it before the caller
  // looks at the name.
  const std::string name(100, 'k');
  const std::string text =
      "{\"" + name + "\": \"" + std::string(100, 'v') + "\", \"" + name + "2\":   1}";
  JsonReader reader(TextSource(text, 5), "doc", 16);
  std::string_view key;
  ASSERT_TRUE(reader.BeginObject());
  ASSERT_TRUE(reader.NextMember(&key));
  std::string_view value;
  ASSERT_TRUE(reader.ReadString(&value));
  EXPECT_EQ(value, std::string(100, 'v'));
  ASSERT_TRUE(reader.NextMember(&key));
  EXPECT_EQ(key, name + "2");
  std::int64_t n = 0;
  ASSERT_TRUE(reader.ReadInt(&n));
  EXPECT_EQ(key, name + "2");
  EXPECT_FALSE(reader.NextMember(&key));
  EXPECT_TRUE(reader.Finish());
}

TEST(JsonReaderTest, RefusesDeepNestingWithoutRecursion) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(skipAll(deep, kPieces[3]), "doc.json:1:513: the document nests too deeply");
  const std::string fine = std::string(500, '[') + std::string(500, ']');
  EXPECT_EQ(skipAll(fine, kPieces[3]), "");
}

TEST(JsonReaderTest, ReportsAFailedReadByName) {
  const int dir = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  JsonReader reader(FdSource(dir), "somewhere");
  EXPECT_FALSE(reader.SkipValue());
  close(dir);
  EXPECT_EQ(reader.Failure()->Message, "somewhere: Is a directory");
}

}  // namespace
}  // namespace sitegauge
