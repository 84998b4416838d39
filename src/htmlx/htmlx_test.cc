#include "htmlx/htmlx.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace sitegauge::htmlx {
namespace {

using namespace std::string_view_literals;
using ::testing::ElementsAreArray;

struct Case {
  const char* label;
  std::string_view page;
  std::vector<std::string> want;
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_THAT(ExtractAnchors(c.page), ElementsAreArray(c.want))
        << c.label << "\npage: " << c.page;
  }
}

TEST(ExtractAnchorsTest, HrefValues) {
  RunCases({
      {"empty page", "", {}},
      {"text only", "just text, no tags", {}},
      {"surrounding spaces trimmed", R"(<a href=" /x ">)", {"/x"}},
      {"unicode spaces trimmed", "<a href=\"\xC2\xA0/x\xE3\x80\x80\">", {"/x"}},
      {"no-break space reference trimmed", "<a href=\"&nbsp;/x&#x3000;\">", {"/x"}},
      {"empty href dropped", R"(<a href="">)", {}},
      {"spaces-only href dropped", "<a href=\" \t\n \">", {}},
      {"href without value", "<a href>", {}},
      {"href with missing value", "<a href=>", {}},
      {"name without href", R"(<a name="top">)", {}},
      {"no attributes", "<a>x</a>", {}},
      {"two hrefs in source order", R"(<a href="/a" href="/b">)", {"/a", "/b"}},
      {"upper-case names", R"(<A HREF="/x">)", {"/x"}},
      {"mixed-case names", "<A hReF=/x>", {"/x"}},
      {"self-closing anchor", R"(<a href="/x"/>)", {"/x"}},
      {"ampersand reference", R"(<a href="/s?a=1&amp;b=2">)", {"/s?a=1&b=2"}},
      {"legacy reference before = kept", R"(<a href="/s?a=1&copy=2">)", {"/s?a=1&copy=2"}},
      {"duplicates kept in document order",
       "<a href=/x><p><a href=/y></a><a href=/x>",
       {"/x", "/y", "/x"}},
      {"nested and misplaced anchors",
       "<table><a href=/1><a href=/2></a></table><svg><a href=/3>",
       {"/1", "/2", "/3"}},
      {"end tag attributes are not anchors", "</a href=/x>", {}},
      {"other tags with href", "<link href=/l><area href=/r><abbr href=/b><base href=/h>", {}},
      {"other attributes around href", R"(<a class="c" href="/x" id=i>)", {"/x"}},
      {"CR LF and lone CR become LF", "<a href=\"/a\r\nb\rc\">", {"/a\nb\nc"}},
      {"NUL becomes U+FFFD",
       "<a href=\"/a\0b\">"sv,
       {"/a\xEF\xBF\xBD"
        "b"}},
      {"NUL in tag name", "<a\0 href=/x>"sv, {}},
      {"NUL in attribute name", "<a href\0=/x>"sv, {}},
  });
}

TEST(ExtractAnchorsTest, TagSyntax) {
  RunCases({
      {"unquoted value", "<a href=/x?y=1&z=2>", {"/x?y=1&z=2"}},
      {"single-quoted value", "<a href='/x \"y\"'>", {"/x \"y\""}},
      {"quoted value holds > and <", R"(<a href="/x>y<z">)", {"/x>y<z"}},
      {"spaces around =", "<a href \n= \t\"/x\" >", {"/x"}},
      {"slash before attribute", "<a/href=x>", {"x"}},
      {"slash after unquoted value is part of it", "<a href=x/>", {"x/"}},
      {"slash after quoted value closes the tag", "<a href=\"x\"/>", {"x"}},
      {"stray slash between attributes", "<a / href=x>", {"x"}},
      {"no space after quoted value", R"(<a id="i"href="/x">)", {"/x"}},
      {"attribute name starting with =", "<a =href=/x>", {}},
      {"quotes belong to unquoted value", "<a href=/x\"y'z>", {"/x\"y'z"}},
      {"anchor text inside a value", R"(<p title="<a href=/no>"><a href=/yes>)", {"/yes"}},
      {"< starts an attribute name", R"(<a href="/1" <a href="/2">)", {"/1", "/2"}},
      {"space after < is text", "< a href=/x>", {}},
      {"digit after < is text", "<1a href=/x><a href=/y>", {"/y"}},
      {"longer tag names are not anchors", "<ab href=/x><a-b href=/y>", {}},
      {"unterminated quoted value", R"(<a href="/x)", {}},
      {"unterminated tag after quoted value", R"(<a href="/x")", {}},
      {"unterminated unquoted value", "<a href=/x", {}},
      {"unterminated after slash", "<a href=/x /", {}},
      {"earlier anchors survive a cut tag", "<a href=/1><a href=/2", {"/1"}},
      {"cut end tag", "<a href=/1></a", {"/1"}},
  });
}

TEST(ExtractAnchorsTest, RawTextAndComments) {
  RunCases({
      {"inside script", "<script><a href=/x></script>", {}},
      {"inside noscript", "<noscript><a href=/x></noscript><a href=/y>", {"/y"}},
      {"inside textarea", "<textarea><a href=/x></textarea><a href=/y>", {"/y"}},
      {"inside title", "<title><a href=/x></title><a href=/y>", {"/y"}},
      {"inside style xmp iframe noembed noframes",
       "<style><a href=/1></style><xmp><a href=/2></xmp><iframe><a "
       "href=/3></iframe>"
       "<noembed><a href=/4></noembed><noframes><a href=/5></noframes><a "
       "href=/6>",
       {"/6"}},
      {"inside comment", "<!-- <a href=/x> --><a href=/y>", {"/y"}},
      {"unterminated script hides the rest", "<script><a href=/x>", {}},
      {"unterminated comment hides the rest", "<!-- <a href=/x>", {}},
      {"end tag in upper case", "<script>x</SCRIPT><a href=/1>", {"/1"}},
      {"end tag with trailing blank", "<script>x</script ><a href=/1>", {"/1"}},
      {"end tag with attributes", R"(<script>x</script foo="a>b"><a href=/1>)", {"/1"}},
      {"end tag self-closing", "<title>x</title/><a href=/1>", {"/1"}},
      {"end tag with tab", "<textarea>x</TextArea\t><a href=/1>", {"/1"}},
      {"longer end tag name does not close", "<style></styles><a href=/x></style>", {}},
      {"other end tag does not close", "<title></textarea><a href=/x></title><a href=/y>", {"/y"}},
      {"end tag cut by end of input", "<script>x</script", {}},
      {"self-closing script still opens script data",
       "<script src=s /><a href=/x></script><a href=/y>",
       {"/y"}},
      {"upper-case raw-text start tag", "<SCRIPT><a href=/x></script><a href=/y>", {"/y"}},
      {"plaintext hides everything after", "<plaintext><a href=/x></plaintext><a href=/y>", {}},
      {"anchors before plaintext", "<a href=/1><plaintext>", {"/1"}},
  });
}

TEST(ExtractAnchorsTest, ScriptEscapes) {
  RunCases({
      {"double escape hides the first end tag",
       "<script><!--<script></script><a href=/x></script>",
       {}},
      {"escape without inner script ends at the end tag",
       "<script><!--</script><a href=/x>",
       {"/x"}},
      {"double escape then end tag", "<script><!--<script></script></script><a href=/y>", {"/y"}},
      {"--> returns to script data", "<script><!--<script>--></script><a href=/w>", {"/w"}},
      {"<!--> is an empty escape", "<script><!--></script><a href=/z>", {"/z"}},
      {"<scripts> does not double escape", "<script><!--<scripts></script><a href=/v>", {"/v"}},
      {"double escape start with blank", "<script><!--<script </script><a href=/u></script>", {}},
      {"<!- is not an escape", "<script><!-<script></script><a href=/t>", {"/t"}},
      {"unterminated escape hides the rest", "<script><!--<script></script><a href=/x>", {}},
      {"end tag in upper case ends escape", "<script><!-- </SCRIPT ><a href=/s>", {"/s"}},
  });
}

TEST(ExtractAnchorsTest, MarkupDeclarations) {
  RunCases({
      {"<!--> is a whole comment", "<!--><a href=/1>", {"/1"}},
      {"<!---> is a whole comment", "<!---><a href=/2>", {"/2"}},
      {"<!----> is a whole comment", "<!----><a href=/3>", {"/3"}},
      {"--!> closes a comment", "<!-- x --!><a href=/4>", {"/4"}},
      {"<!----!> is a whole comment", "<!----!><a href=/5>", {"/5"}},
      {"<!--!> does not close", "<!--!><a href=/x>--><a href=/6>", {"/6"}},
      {"<!---!> does not close", "<!---!><a href=/x>--><a href=/7>", {"/7"}},
      {"-- > does not close", "<!-- -- > <a href=/x> --><a href=/8>", {"/8"}},
      {"nested comment opener", "<!-- <!-- <a href=/x> --><a href=/9>", {"/9"}},
      {"doctype", "<!DOCTYPE html><a href=/1>", {"/1"}},
      {"doctype ends at first >", R"(<!DOCTYPE html PUBLIC "x>y"><a href=/2>)", {"/2"}},
      {"CDATA is a bogus comment to the first >", "<![CDATA[<a href=/x>]]><a href=/3>", {"/3"}},
      {"anchor inside CDATA", "<![CDATA[ <a href=/x ]]><a href=/4>", {"/4"}},
      {"processing instruction", "<?xml version=\"1.0\"?><a href=/5>", {"/5"}},
      {"bogus end tag", "</ x><a href=/6>", {"/6"}},
      {"empty end tag", "</><a href=/7>", {"/7"}},
      {"<! bogus comment", "<!x <a href=/x><a href=/8>", {"/8"}},
  });
}

TEST(ExtractAnchorsTest, ReferencesInValues) {
  RunCases({
      {"&amp at the end", R"(<a href="/a&amp">)", {"/a&"}},
      {"&ampx is not decoded", R"(<a href="/a&ampx">)", {"/a&ampx"}},
      {"&amp= is not decoded", R"(<a href="/a&amp=1">)", {"/a&amp=1"}},
      {"&amp;x is decoded", R"(<a href="/a&amp;x">)", {"/a&x"}},
      {"&notit; is not decoded", R"(<a href="/&notit;">)", {"/&notit;"}},
      {"&notin; is decoded", R"(<a href="/&notin;">)", {"/\xE2\x88\x89"}},
      {"hex reference", R"(<a href="/a&#x26;b">)", {"/a&b"}},
      {"C1 reference replaced", R"(<a href="/&#128;">)", {"/\xE2\x82\xAC"}},
      {"zero reference", R"(<a href="/&#0;">)", {"/\xEF\xBF\xBD"}},
      {"unquoted value with reference", "<a href=/a&lt;b>", {"/a<b"}},
  });
}

// Every short string over the characters that drive the tokenizer, alone
// and as the value of an anchor: nothing may crash or read out of bounds (the
// sanitizer builds check the latter).
TEST(ExtractAnchorsTest, SurvivesEveryShortInput) {
  constexpr std::string_view kAlphabet = "<a/!->=\"' h&#;";
  std::string tail;
  std::size_t found = 0;
  const auto walk = [&](const auto& self, int depth) -> void {
    found += ExtractAnchors(tail).size();
    found += ExtractAnchors("<a href=" + tail).size();
    if (depth == 0) return;
    for (char c : kAlphabet) {
      tail.push_back(c);
      self(self, depth - 1);
      tail.pop_back();
    }
  };
  walk(walk, 5);
  EXPECT_GT(found, 0u);
}

}  // namespace
}  // namespace sitegauge::htmlx
