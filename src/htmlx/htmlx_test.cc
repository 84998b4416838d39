/*
 * Checks link extraction from the outside, by feeding small pages to ExtractAnchors and
 * ExtractLinks and comparing the hrefs and the base that come back. The ExtractAnchors tables go
 * through runCases and between them cover values, tag syntax, raw text, script escapes, comments
 * and character references. The ExtractLinks tests add what that function does on top: it decodes
 * the page first, then collects hrefs and the base in one scan, then resolves the base. The last
 * test replaces chosen pages with a sweep over short strings. No test depends on another.
 */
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

// The tests of ExtractLinks declare a local struct of the same name, which hides this one inside
// their bodies.
struct Case {
  const char* label;
  // A view is enough because the rows are built from literals, which outlive the table. Pages with
  // a NUL byte carry the sv suffix, or they would end at that byte.
  std::string_view page;
  std::vector<std::string> want;
};

// ElementsAreArray compares order and count as well as text, so an empty list demands that no
// anchor is found. A failure is reported at the line in this helper, whichever test called it, so
// the label and the page in the message are what identify the row.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_THAT(ExtractAnchors(c.page), ElementsAreArray(c.want))
        << c.label << "\npage: " << c.page;
  }
}

// Trimming comes after the references are decoded, so "&nbsp;/x&#x3000;" gives "/x", and a value
// with nothing left is dropped. An anchor with two hrefs yields both, unlike a base element, where
// the first one counts. A NUL in a name makes it a different name, so such a tag is no anchor or
// has no href. The expected value for a NUL is split in two literals because "b" is a hex digit
// and would join the escape before it.
TEST(ExtractAnchorsTest, HrefValues) {
  runCases({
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

// A tag that the input cuts off yields nothing, even when its href was already complete, but the
// anchors before it stay. An unquoted value runs on to white space or ">", so "<a href=x/>" gives
// "x/", while a slash after a closing quote is not part of the value. In <a href="/1" <a
// href="/2"> the second "<a" is just an attribute name, so one tag supplies both hrefs.
TEST(ExtractAnchorsTest, TagSyntax) {
  runCases({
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

// In these elements markup is plain text until the matching end tag, which may be in other letter
// case and may carry blanks, a slash or attributes; a ">" inside its quoted attribute does not end
// it. Without that end tag the rest of the page is hidden. noscript is treated the same way, as in
// a browser with scripting on. A slash in the script start tag does not close the element, and
// plaintext has no end at all.
TEST(ExtractAnchorsTest, RawTextAndComments) {
  runCases({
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

// Inside a script, "<!--" followed by "<script" and a blank, slash or ">" makes the next
// "</script>" close only that inner level. In "<script><!--<script></script></script><a href=/y>"
// the first end tag leaves the inner level, the second ends the element, and "/y" is found. With
// one end tag the rest stays script. "-->" drops both levels at once, so a single end tag is then
// enough.
TEST(ExtractAnchorsTest, ScriptEscapes) {
  runCases({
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

// What matters is where a construct ends, as anchors before that point are hidden and those after
// it count. "--!>" closes a comment, but "<!--!>" does not, since its dashes belong to the opener;
// that comment runs on to "-->" and hides "/x". Doctypes, CDATA sections and "<!x" end at the
// first ">", even one inside quotes, so in "<![CDATA[<a href=/x>]]>" the comment ends after "/x"
// and "]]>" is text.
TEST(ExtractAnchorsTest, MarkupDeclarations) {
  runCases({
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

// In an attribute, a named reference without its semicolon stays as written when a letter, digit
// or "=" follows, which protects queries such as "?a=1&copy=2". So "&amp" at the end of the value
// is decoded but "&amp=1" is not. "&notit;" matches only the short name "not" and is followed by
// "i", so it stays, while "&notin;" is a name of its own. Number 128 becomes the euro sign,
// U+20AC, and zero becomes U+FFFD.
TEST(ExtractAnchorsTest, ReferencesInValues) {
  runCases({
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

// The first base with an href is the only candidate: the scan stops looking once it has one, and
// whether it is usable is judged later. That is why a javascript base followed by "/two/" leaves
// the document's URL in place. An empty href also uses up the choice and resolves to the document
// itself. A base without an href does not.
TEST(ExtractLinksTest, TheFirstBaseWithAnHrefSetsTheBase) {
  constexpr std::string_view kDocument = "http://site/dir/page?q";
  struct Case {
    const char* label;
    std::string_view page;
    std::string_view want;
  } cases[] = {
      {"no base", "<a href=x>", kDocument},
      {"relative base", "<head><base href=\"/base/real/\"></head>", "http://site/base/real/"},
      {"base relative to the document", "<base href=sub/>", "http://site/dir/sub/"},
      {"absolute base", "<base href=\"https://other.example/x/\">", "https://other.example/x/"},
      {"scheme-relative base", "<base href=\"//other.example/x/\">", "http://other.example/x/"},
      {"base in the body counts", "<body><p><a href=x><base href=/late/></body>",
       "http://site/late/"},
      {"base after the end of the document counts", "</html><base href=/after/>",
       "http://site/after/"},
      {"only the first base with an href", "<base href=/one/><base href=/two/>",
       "http://site/one/"},
      {"a base without href is passed over", "<base target=_top><base href=/two/>",
       "http://site/two/"},
      {"first of two href attributes", "<base href=/one/ href=/two/>", "http://site/one/"},
      {"upper-case names", "<BASE HREF=/up/>", "http://site/up/"},
      {"trimmed and references decoded", "<base href=\" /a&amp;b/ \">", "http://site/a&b/"},
      {"fragment dropped", "<base href=\"/b/#top\">", "http://site/b/"},
      {"query kept", "<base href=\"/b/?x=1\">", "http://site/b/?x=1"},
      {"empty href is the document itself", "<base href=\"\">", "http://site/dir/page?q"},
      {"path cleaned but trailing slash kept", "<base href=\"/a/./b/../c/\">", "http://site/a/c/"},
      // Ignored: the document's URL stays the base, and no later base counts.
      {"javascript base", "<base href=\"javascript:void(0)\"><base href=/two/>", kDocument},
      {"data base", "<base href=\"data:text/html,x\">", kDocument},
      {"mailto base", "<base href=\"mailto:a@b\">", kDocument},
      {"ftp base", "<base href=\"ftp://site/x/\">", kDocument},
      {"opaque http base", "<base href=\"http:x/\">", kDocument},
      {"http base without a host", "<base href=\"http:///x/\">", kDocument},
      {"unparsable base", "<base href=\"http://[::1/\"><base href=/two/>", kDocument},
      {"base with a control character", "<base href=\"/a\tb/\">", kDocument},
      // Where the tokenizer sees text, there is no base element.
      {"inside a comment", "<!-- <base href=/no/> -->", kDocument},
      {"inside script", "<script><base href=/no/></script>", kDocument},
      {"inside textarea", "<textarea><base href=/no/></textarea>", kDocument},
      {"inside noscript", "<noscript><base href=/no/></noscript>", kDocument},
      {"end tag", "</base href=/no/>", kDocument},
      {"cut off by the end of input", "<base href=/no/", kDocument},
  };
  for (const Case& c : cases) {
    // The content type names no charset and no row declares one in a meta, so the pages are
    // scanned undecoded and only the choice of base is tested.
    EXPECT_EQ(ExtractLinks(c.page, kDocument, "text/html").Base, c.want)
        << c.label << "\npage: " << c.page;
  }
}

TEST(ExtractLinksTest, HrefsAreThoseOfExtractAnchors) {
  // The base href must not turn up among the links, the anchor without an href adds nothing, the
  // one with two hrefs adds both, and the script hides the last.
  const std::string_view page =
      "<base href=/b/><a href=\" x \"><a name=n><A HREF=/y href=z><script><a href=no></script>";
  const PageLinks links = ExtractLinks(page, "http://site/", "text/html");
  // The hrefs come back as written, not resolved: "x" stays "x" although the base is "/b/".
  EXPECT_THAT(links.Hrefs, ElementsAreArray(ExtractAnchors(page)));
  // Spells the list out too, since the check above would also pass if both functions were wrong in
  // the same way.
  EXPECT_THAT(links.Hrefs, ElementsAreArray({"x", "/y", "z"}));
}

// Decoding must come before the scan. In UTF-16 a NUL byte stands beside each ASCII character, so
// the raw bytes hold no readable tag. For UTF-8, declared or assumed, decoding is skipped and a
// stray E9 byte comes through unchanged. The replacement encoding turns the whole page into one
// U+FFFD, which leaves no tag. In EUC-KR the broken byte C7 costs one U+FFFD and the "x" after it
// survives.
TEST(ExtractLinksTest, DecodesTheDeclaredEncoding) {
  // Both spellings of the link must come out as the same UTF-8 text.
  const std::string_view latin1 = "<a href=\"caf\xE9.html\"><a href=\"caf&eacute;.html\">";
  const std::string_view cafe = "caf\xC3\xA9.html";
  struct Case {
    const char* label;
    std::string_view contentType;
    // Holds its own bytes because several pages are joined at run time; the UTF-16 rows build it
    // from sv literals to keep their NUL bytes.
    std::string page;
    std::vector<std::string> want;
  } cases[] = {
      {"Content-Type charset",
       "text/html; charset=ISO-8859-1",
       std::string(latin1),
       {std::string(cafe), std::string(cafe)}},
      {"meta charset",
       "text/html",
       "<meta charset=iso-8859-1>" + std::string(latin1),
       {std::string(cafe), std::string(cafe)}},
      {"meta http-equiv",
       "text/html",
       "<meta http-equiv=Content-Type content=\"text/html; charset=latin1\">" + std::string(latin1),
       {std::string(cafe), std::string(cafe)}},
      {"windows-1252 bytes above Latin-1",
       "text/html; charset=iso-8859-1",
       "<a href=\"/\x80\x93\">",
       {"/\xE2\x82\xAC\xE2\x80\x9C"}},
      {"Shift_JIS",
       "text/html; charset=Shift_JIS",
       "<a href=\"/\x93\xFA\x96\x7B/\">",
       {"/\xE6\x97\xA5\xE6\x9C\xAC/"}},
      {"EUC-JP declared in a meta",
       "text/html",
       "<meta charset=euc-jp><a href=\"/\xC6\xFC\xCB\xDC\">",
       {"/\xE6\x97\xA5\xE6\x9C\xAC"}},
      {"UTF-16LE with byte order mark",
       "text/html",
       std::string("\xFF\xFE<\0a\0 \0h\0r\0e\0f\0=\0/\0\xE9\0>\0"sv),
       {"/\xC3\xA9"}},
      {"UTF-16BE declared in the header",
       "text/html; charset=utf-16be",
       std::string("\0<\0a\0 \0h\0r\0e\0f\0=\0/\0\xE9\0>"sv),
       {"/\xC3\xA9"}},
      {"undecodable bytes become U+FFFD",
       "text/html; charset=euc-kr",
       "<a href=\"/\xC7x\">",
       {"/\xEF\xBF\xBDx"}},
      {"replacement encoding hides every link",
       "text/html; charset=iso-2022-kr",
       std::string(latin1),
       {}},
      // Today's reading, byte for byte.
      {"undeclared page keeps its bytes",
       "text/html",
       std::string(latin1),
       {"caf\xE9.html", std::string(cafe)}},
      {"UTF-8 declared keeps invalid bytes",
       "text/html; charset=utf-8",
       "<meta charset=iso-8859-1>" + std::string(latin1),
       {"caf\xE9.html", std::string(cafe)}},
      {"UTF-8 byte order mark beats the header",
       "text/html; charset=iso-8859-1",
       "\xEF\xBB\xBF" + std::string(latin1),
       {"caf\xE9.html", std::string(cafe)}},
      {"unknown label is undeclared",
       "text/html; charset=bogus",
       std::string(latin1),
       {"caf\xE9.html", std::string(cafe)}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(ExtractLinks(c.page, "http://site/", c.contentType).Hrefs, ElementsAreArray(c.want))
        << c.label;
  }
}

TEST(ExtractLinksTest, TheBaseIsDecodedToo) {
  // One E9 byte in the page becomes the two bytes C3 A9 in UTF-8, and the URL writer escapes them
  // as %C3%A9, so the base has to be taken from the decoded text.
  const PageLinks links = ExtractLinks("<base href=\"/caf\xE9/\"><a href=x>", "http://site/",
                                       "text/html; charset=latin1");
  EXPECT_EQ(links.Base, "http://site/caf%C3%A9/");
}

// Every short string over the characters that drive the tokenizer, alone
// and as the value of an anchor: nothing may crash or read out of bounds (the
// sanitizer builds check the latter).
TEST(ExtractAnchorsTest, SurvivesEveryShortInput) {
  // There are 14 characters here, so lengths 0 to 5 make 579,195 strings and twice as many calls.
  // One more level of depth would multiply that by about 14.
  constexpr std::string_view kAlphabet = "<a/!->=\"' h&#;";
  std::string tail;
  std::size_t found = 0;
  // A lambda cannot refer to itself by name, so it receives itself as its first argument. depth is
  // the number of characters that may still be added.
  const auto walk = [&](const auto& self, int depth) -> void {
    // Adds nothing to the count, because the alphabet lacks the letters r, e and f and so cannot
    // spell href; this call is here to exercise the tokenizer from its initial state.
    found += ExtractAnchors(tail).size();
    // Starts the same string inside an unfinished tag, where quotes, "&" and ">" steer the value;
    // the tail "h>" gives the href "h".
    found += ExtractAnchors("<a href=" + tail).size();
    // Stands after the two calls so that strings of the full length are tried as well.
    if (depth == 0) return;
    for (char c : kAlphabet) {
      tail.push_back(c);
      self(self, depth - 1);
      // Undoes the push above, so tail is the same again when a level returns and one buffer
      // serves the whole walk.
      tail.pop_back();
    }
  };
  walk(walk, 5);
  // Guards against a sweep that passes only because the extractor finds nothing at all.
  EXPECT_GT(found, 0u);
}

}  // namespace
}  // namespace sitegauge::htmlx
