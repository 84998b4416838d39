/*
 * Feeds texts with markup, control characters and broken UTF-8 to the three escaping functions and
 * compares the exact bytes that come out, and checks which URLs may become links. The small
 * helpers wrap each Append function so that a case reads as input to output; since those functions
 * append, each helper starts from an empty string.
 */
#include "viewer/escape.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace sitegauge::viewer {
namespace {

std::string text(std::string_view s) {
  std::string out;
  AppendHtmlText(&out, s);
  return out;
}
std::string attribute(std::string_view s) {
  std::string out;
  AppendHtmlAttribute(&out, s);
  return out;
}
std::string terminal(std::string_view s) {
  std::string out;
  AppendTerminalText(&out, s);
  return out;
}

TEST(EscapeTest, HtmlTextAndAttributes) {
  struct Row {
    std::string In;
    std::string Text;
    std::string Attribute;
  };
  // Literals are split after a hex escape when the next letter is a hex digit too: unsplit,
  // \x1bdel would read as one longer escape. The NUL is added as a std::string, since a plain
  // literal would end there when converted.
  const Row rows[] = {
      {"https://h/a?b=1&c=2", "https://h/a?b=1&amp;c=2", "https://h/a?b=1&amp;c=2"},
      {"</title><script>alert(1)</script>", "&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;",
       "&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"\"><img src=x onerror=alert(1)>", "\"&gt;&lt;img src=x onerror=alert(1)&gt;",
       "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
      {"it's", "it's", "it&#39;s"},
      {"<!-- x -->", "&lt;!-- x --&gt;", "&lt;!-- x --&gt;"},
      {"&amp;", "&amp;amp;", "&amp;amp;"},
      {"tab\tline\nnul" + std::string(1, '\0') +
           "esc\x1b"
           "del\x7f",
       "tab\tline\nnul\xEF\xBF\xBD"
       "esc\xEF\xBF\xBD"
       "del\xEF\xBF\xBD",
       "tab\tline\nnul\xEF\xBF\xBD"
       "esc\xEF\xBF\xBD"
       "del\xEF\xBF\xBD"},
      {"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9D\x84\x9E", "caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9D\x84\x9E",
       "caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9D\x84\x9E"},
      {"bad \xFF \xC3 c1 \xC2\x9B", "bad \xEF\xBF\xBD \xEF\xBF\xBD c1 \xEF\xBF\xBD",
       "bad \xEF\xBF\xBD \xEF\xBF\xBD c1 \xEF\xBF\xBD"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(text(row.In), row.Text) << row.In;
    EXPECT_EQ(attribute(row.In), row.Attribute) << row.In;
  }
}

TEST(EscapeTest, OnlyHttpAndHttpsBecomeLinks) {
  // A web scheme counts only from the very first byte and with both slashes, so a leading space or
  // http:/h is refused.
  const std::pair<const char*, bool> rows[] = {
      {"http://h/", true},
      {"https://h/a?b", true},
      {"HTTPS://H/", true},
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {" javascript:alert(1)", false},
      {"java\tscript:alert(1)", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"vbscript:x", false},
      {"http:/h", false},
      {"https:h", false},
      {"//h/a", false},
      {" http://h/", false},
      {"", false},
  };
  for (const auto& [url, web] : rows) EXPECT_EQ(IsWebUrl(url), web) << url;
}

TEST(EscapeTest, TerminalTextCannotSteerTheTerminal) {
  EXPECT_EQ(terminal("https://h/a b"), "https://h/a b");
  // ESC and BEL become visible, while the printable rest of the sequence stays as it was, now
  // plain text.
  EXPECT_EQ(terminal("\x1b]0;title\x07\x1b[2J"), "\\x1b]0;title\\x07\\x1b[2J");
  EXPECT_EQ(terminal("line\nbreak\rback\x7f"), "line\\x0abreak\\x0dback\\x7f");
  // 9B is split from 31m because the digits would otherwise join the hex escape.
  EXPECT_EQ(terminal("c1 \xC2\x9B"
                     "31m"),
            "c1 \\u009b31m");
  EXPECT_EQ(terminal("caf\xC3\xA9 \xFF"), "caf\xC3\xA9 \\xff");
}

}  // namespace
}  // namespace sitegauge::viewer
