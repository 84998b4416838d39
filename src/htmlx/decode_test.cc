/*
 * Checks decoding from label to UTF-8 bytes: each case looks its encoding up with
 * EncodingForLabel, as a page's declaration would be, and compares the decoded result byte for
 * byte. The expected strings are written as UTF-8 escapes, so they do not depend on the source
 * file's own encoding. The cases cover valid input, input that does not decode, and output longer
 * than one conversion round.
 */
#include "htmlx/decode.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "htmlx/encoding.h"

namespace sitegauge::htmlx {
namespace {

using namespace std::string_view_literals;

TEST(DecodeToUtf8Test, DecodesEachEncodingIntoUtf8) {
  // Strings that contain NUL bytes carry the sv suffix, because a view built from a plain literal
  // would end at the first NUL.
  struct Case {
    std::string_view label;
    std::string_view bytes;
    std::string_view want;
  } cases[] = {
      {"utf-8", "caf\xC3\xA9 \xFF kept", "caf\xC3\xA9 \xFF kept"},
      {"iso-8859-1", "caf\xE9", "caf\xC3\xA9"},
      {"windows-1252", "\x80\x9F\xFF", "\xE2\x82\xAC\xC5\xB8\xC3\xBF"},
      // The bytes windows-1252 leaves unassigned are the C1 controls.
      {"windows-1252", "\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {"x-user-defined", "a\x80\xFF", "a\xEF\x9E\x80\xEF\x9F\xBF"},
      {"iso-2022-kr", "anything", "\xEF\xBF\xBD"},
      {"iso-2022-kr", "", ""},
      {"iso-8859-2", "\xB1\xE6", "\xC4\x85\xC4\x87"},
      {"iso-8859-15", "\xA4", "\xE2\x82\xAC"},
      {"windows-1251", "\xCF\xF0\xE8", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"koi8-r", "\xF0\xD2\xC9", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"ibm866", "\x8F\xE0\xA8", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"macintosh", "\x8E", "\xC3\xA9"},
      {"windows-874", "\xA1", "\xE0\xB8\x81"},
      {"shift_jis", "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"euc-jp", "\xC6\xFC\xCB\xDC", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"iso-2022-jp", "a\x1B$BF|K\\\x1B(Bb",
       "a\xE6\x97\xA5\xE6\x9C\xAC"
       "b"},
      {"gbk", "\xC8\xD5\xB1\xBE", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"gb18030", "\x81\x30\x81\x30", "\xC2\x80"},
      {"big5", "\xA4\xE9\xA5\xBB", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"euc-kr", "\xC7\xD1", "\xED\x95\x9C"},
      {"utf-16le", "c\0\xE9\0"sv, "c\xC3\xA9"},
      {"utf-16be", "\0c\0\xE9"sv, "c\xC3\xA9"},
      {"utf-16le", "=\xD8\0\xDE"sv, "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    // The assertion stops the test on an unknown label, before the pointer is dereferenced below.
    const Encoding* e = EncodingForLabel(c.label);
    ASSERT_NE(e, nullptr) << c.label;
    EXPECT_EQ(DecodeToUtf8(*e, c.bytes), c.want) << c.label;
  }
}

// Pins how much input one error uses up. In "a\xC7z" only the lead byte is replaced and the z
// survives; a lone UTF-16 surrogate takes both of its bytes, so the next unit stays aligned.
TEST(DecodeToUtf8Test, WhatDoesNotDecodeBecomesReplacementCharacters) {
  struct Case {
    const char* label;
    std::string_view encoding;
    std::string_view bytes;
    std::string_view want;
  } cases[] = {
      {"unassigned C1 byte of a single-byte encoding", "windows-1250", "a\x81z", "a\xC2\x81z"},
      {"unassigned byte above C1", "windows-1253", "a\xAAz", "a\xEF\xBF\xBDz"},
      {"multi-byte: bad lead byte, then ASCII goes on", "shift_jis", "a\xA0z", "a\xEF\xBF\xBDz"},
      {"multi-byte: lead byte before ASCII", "euc-kr", "a\xC7z", "a\xEF\xBF\xBDz"},
      {"multi-byte: cut off at the end", "shift_jis", "ab\x93", "ab\xEF\xBF\xBD"},
      {"UTF-16: odd byte at the end", "utf-16le", "a\0b"sv, "a\xEF\xBF\xBD"},
      {"UTF-16: lone low surrogate", "utf-16le", "a\0\0\xDCz\0"sv, "a\xEF\xBF\xBDz"},
      {"UTF-16: cut-off high surrogate", "utf-16be", "\0a\xD8\0"sv, "a\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    const Encoding* e = EncodingForLabel(c.encoding);
    ASSERT_NE(e, nullptr) << c.label;
    EXPECT_EQ(DecodeToUtf8(*e, c.bytes), c.want) << c.label;
  }
}

// Larger than iconv's output buffer, so the conversion runs in several rounds.
TEST(DecodeToUtf8Test, LongInputDecodesWhole) {
  // The output is 20000 * 4 = 80000 bytes against a buffer of 16384, so at least five rounds are
  // needed, and two-byte characters must survive each break.
  std::string bytes;
  std::string want;
  for (int i = 0; i < 20000; ++i) {
    bytes += "\x93\xFA.";
    want += "\xE6\x97\xA5.";
  }
  EXPECT_EQ(DecodeToUtf8(*EncodingForLabel("shift_jis"), bytes), want);
}

// Covers ASCII, both ends of the 0x80..0x9F table, an unassigned byte and a byte above the table.
TEST(Windows1252CodePointTest, MatchesTheEncoding) {
  EXPECT_EQ(Windows1252CodePoint('a'), U'a');
  EXPECT_EQ(Windows1252CodePoint(0x80), 0x20ACu);
  EXPECT_EQ(Windows1252CodePoint(0x81), 0x81u);
  EXPECT_EQ(Windows1252CodePoint(0x9F), 0x178u);
  EXPECT_EQ(Windows1252CodePoint(0xE9), 0xE9u);
}

}  // namespace
}  // namespace sitegauge::htmlx
