// The texts that the JSON reader's and writer's tests run through them, in
// one place, so that scan_test runs the very same texts through both forms
// of each byte scanner.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sitegauge::json_cases {

using namespace std::string_view_literals;

// A text the writer escapes, and what it writes for it within the quotes.
struct Escape {
  const char* label;
  std::string_view in;
  std::string_view want;
};

// One of each rule.
inline const std::vector<Escape> kEscapes = {
    {"empty", ""sv, ""sv},
    {"plain ASCII", "https://site/a?b=c#d"sv, "https://site/a?b=c#d"sv},
    {"quotation mark", "a\"b"sv, "a\\\"b"sv},
    {"backslash", "a\\b"sv, "a\\\\b"sv},
    {"backspace", "\b"sv, "\\b"sv},
    {"form feed", "\f"sv, "\\f"sv},
    {"line feed", "\n"sv, "\\n"sv},
    {"carriage return", "\r"sv, "\\r"sv},
    {"tab", "\t"sv, "\\t"sv},
    {"NUL", "a\0b"sv, "a\\u0000b"sv},
    {"other control bytes", "\x01\x07\x0b\x0e\x1f"sv, "\\u0001\\u0007\\u000b\\u000e\\u001f"sv},
    {"less-than", "<"sv, "\\u003c"sv},
    {"greater-than", ">"sv, "\\u003e"sv},
    {"ampersand", "?a=1&b=2"sv, "?a=1\\u0026b=2"sv},
    {"slash unchanged", "/a/b/"sv, "/a/b/"sv},
    {"DEL unchanged", "\x7f"sv, "\x7f"sv},
    {"space and printable ASCII unchanged", " !#$%'()*+,-.:;=?@[]^_`{|}~"sv,
     " !#$%'()*+,-.:;=?@[]^_`{|}~"sv},
    {"two-byte UTF-8 unchanged", "caf\xc3\xa9"sv, "caf\xc3\xa9"sv},
    {"three-byte UTF-8 unchanged", "\xe2\x82\xac"sv, "\xe2\x82\xac"sv},
    {"four-byte UTF-8 unchanged", "\xf0\x9f\x98\x80"sv, "\xf0\x9f\x98\x80"sv},
    {"largest code point unchanged", "\xf4\x8f\xbf\xbf"sv, "\xf4\x8f\xbf\xbf"sv},
    {"encoded U+FFFD unchanged", "\xef\xbf\xbd"sv, "\xef\xbf\xbd"sv},
    {"line separator", "a\xe2\x80\xa8z"sv, "a\\u2028z"sv},
    {"paragraph separator", "a\xe2\x80\xa9z"sv, "a\\u2029z"sv},
    {"neighbour of the separators unchanged", "\xe2\x80\xaa"sv, "\xe2\x80\xaa"sv},
    {"lone continuation byte", "a\x80z"sv, "a\\ufffdz"sv},
    {"byte 0xFF", "\xff"sv, "\\ufffd"sv},
    {"overlong two-byte form", "\xc0\xaf"sv, "\\ufffd\\ufffd"sv},
    {"overlong two-byte form with C1", "\xc1\xbf"sv, "\\ufffd\\ufffd"sv},
    {"overlong three-byte form", "\xe0\x80\xaf"sv, "\\ufffd\\ufffd\\ufffd"sv},
    {"overlong four-byte form", "\xf0\x80\x80\xaf"sv, "\\ufffd\\ufffd\\ufffd\\ufffd"sv},
    {"UTF-16 surrogate", "\xed\xa0\x80"sv, "\\ufffd\\ufffd\\ufffd"sv},
    {"above U+10FFFF", "\xf4\x90\x80\x80"sv, "\\ufffd\\ufffd\\ufffd\\ufffd"sv},
    {"lead byte 0xF5", "\xf5\x80\x80\x80"sv, "\\ufffd\\ufffd\\ufffd\\ufffd"sv},
    {"truncated two-byte at end", "a\xc3"sv, "a\\ufffd"sv},
    {"truncated three-byte at end", "\xe2\x82"sv, "\\ufffd\\ufffd"sv},
    {"truncated four-byte then ASCII", "\xf0\x9f\x98z"sv, "\\ufffd\\ufffd\\ufffdz"sv},
    {"lead byte before a valid character", "\xc3\xc3\xa9"sv, "\\ufffd\xc3\xa9"sv},
    {"invalid byte then an escape", "\x80<"sv, "\\ufffd\\u003c"sv},
    {"mixed", "<a href=\"/x?y&z\">\xe9</a>"sv,
     "\\u003ca href=\\\"/x?y\\u0026z\\\"\\u003e\\ufffd\\u003c/a\\u003e"sv},
};

// Each to be found at every position of a longer text.
inline const std::vector<Escape> kPlacedEscapes = {
    {"less-than", "<", "\\u003c"},
    {"control byte", "\x01", "\\u0001"},
    {"quotation mark", "\"", "\\\""},
    {"invalid byte", "\xff", "\\ufffd"},
    {"valid two-byte character", "\xc3\xa9", "\xc3\xa9"},
    {"valid four-byte character", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    {"line separator", "\xe2\x80\xa8", "\\u2028"},
    {"truncated sequence", "\xe2\x80", "\\ufffd\\ufffd"},
};

// The strings of every kind that the reader decodes, as one array, and what
// they decode to.
struct ReadStrings {
  std::string Text;
  std::vector<std::string> Want;
};

inline ReadStrings ReadStringCases() {
  const std::string long_(5000, 'x');
  std::string text = R"([
    "plain", "",
    "\"\\\/\b\f\n\r\t",
    "caf\u00e9 \u00E9",
    "é€𝄞",
    "\ud834\udd1e",
    "lone \ud834 high, lone \udd1e low",
    "\u003cscript\u003e \u2028",
    "\u0000",
    ")" + long_ + R"("
  ])";
  std::vector<std::string> want = {
      "plain",
      "",
      "\"\\/\b\f\n\r\t",
      "caf\xC3\xA9 \xC3\xA9",
      "é€𝄞",
      "𝄞",
      "lone \xEF\xBF\xBD high, lone \xEF\xBF\xBD low",
      "<script> \xE2\x80\xA8",
      std::string(1, '\0'),
      long_,
  };
  return {std::move(text), std::move(want)};
}

// Runs of white space of many shapes, from none to past two blocks, a buffer
// and a line.
struct Run {
  const char* Label;
  std::string Text;
};

inline std::vector<Run> BlankRuns() {
  const std::string blanks(40, ' ');
  return {
      {"none", ""},
      {"spaces", blanks},
      {"indentation", "\n" + blanks.substr(0, 6)},
      {"indentation of a block", "\n" + blanks.substr(0, 15)},
      {"indentation past a block", "\n" + blanks.substr(0, 16)},
      {"a line feed ending a block", blanks.substr(0, 15) + "\n"},
      {"line feeds together", "\n\n\n\n"},
      {"line feeds apart", "\n  \n" + blanks + "\n \n" + blanks.substr(0, 9) + "\n"},
      {"CR LF and tabs", "\r\n\t\t\r\n \t\r\n\t"},
      {"indentation then a tab", "\n    \t "},
      {"spaces across two lines", blanks + "\n" + blanks + blanks + "\n" + blanks},
  };
}

// A byte that may follow a run, and how the reader names it when it fails.
struct After {
  const char* Text;
  const char* Found;
};
inline constexpr After kAfterRuns[] = {
    {"x", "'x'"}, {"\x01", "byte 0x01"}, {"\xC3\xA9", "byte 0xC3"}};

}  // namespace sitegauge::json_cases
