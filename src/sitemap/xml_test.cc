/*
 * Feeds complete documents held in strings to DecodeSitemapDocument and compares the outcome, page
 * locs and sitemap locs with the expected ones. Most cases are rows of a table that one runner
 * walks, grouped by where an entry stands, how a loc's text is put together, what may come before
 * the root, and well-formedness. A separate test builds a document of over a megabyte in a loop,
 * since only a long input makes the decoder call expat more than once. No state is shared between
 * cases, so rows can be added, removed or reordered freely.
 */
#include "sitemap/xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sitegauge::sitemap {
namespace {

// One table row. Rows are brace-initialised by position, and the two lists have the same type, so
// swapping them still compiles and only shows up as a failing comparison.
struct DecodeCase {
  const char* Label;
  // Built from a literal, so it ends at the first NUL byte; a document containing one would need a
  // string made with an explicit length.
  std::string Doc;
  // When false, both lists below must be empty, because the decoder drops the entries it has
  // already collected once it fails.
  bool Ok;
  // In document order, with "" standing for an entry that has no loc: two such entries are {"",
  // ""}, not {}.
  std::vector<std::string> Pages;     // url entries' locs, untrimmed
  std::vector<std::string> Sitemaps;  // sitemap entries' locs, untrimmed
};

// Reduces the entries to plain strings, which gtest can compare and print; urlEntry itself has no
// equality operator. Empty locs are kept, so comparing the result also checks the number of
// entries.
std::vector<std::string> pageLocs(const DecodedDocument& doc) {
  std::vector<std::string> out;
  for (const auto& e : doc.Pages.URLs) out.push_back(e.Loc);
  return out;
}

// The counterpart for the index side. Since each row checks both lists, an entry filed under the
// wrong kind fails twice: missing from one list and extra in the other.
std::vector<std::string> sitemapLocs(const DecodedDocument& doc) {
  std::vector<std::string> out;
  for (const auto& e : doc.Index.Sitemaps) out.push_back(e.Loc);
  return out;
}

// Decodes each row afresh and uses EXPECT rather than ASSERT, so one bad row doesn't hide the
// results of those after it.
void runCases(const std::vector<DecodeCase>& cases) {
  for (const DecodeCase& c : cases) {
    // Adds the label to failures reported in this iteration; without it they would all point at
    // the same lines with nothing to tell the rows apart.
    SCOPED_TRACE(c.Label);
    const DecodedDocument doc = DecodeSitemapDocument(c.Doc);
    EXPECT_EQ(!doc.Err.has_value(), c.Ok) << (doc.Err ? doc.Err->Message : "no error");
    // Compared for failing rows too, which proves that entries read before an error don't leak
    // out: "cut short after complete entries" has two finished url elements and must still yield
    // none.
    EXPECT_EQ(pageLocs(doc), c.Pages);
    EXPECT_EQ(sitemapLocs(doc), c.Sitemaps);
  }
}

// Depth decides what counts, the root being 1, an entry 2 and its loc 3. In the "deep" case the
// group takes depth 2, so the url inside it is at 3 and is no entry. In the "deeper" case the url
// is an entry, but wrap pushes its loc to 4, so the entry is recorded with an empty loc, hence
// {""}.
TEST(DecodeSitemapDocumentTest, FindsEntriesByPlaceAndLocalName) {
  // The unbound prefix row depends on the parser being created without namespace processing; with
  // it, expat would reject the undeclared prefixes.
  runCases({
      {"page list",
       R"(<?xml version="1.0" encoding="UTF-8"?>
<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">
  <url><loc>https://a.test/1</loc><lastmod>2024-01-01</lastmod></url>
  <url><loc>https://a.test/2</loc></url>
</urlset>)",
       true,
       {"https://a.test/1", "https://a.test/2"},
       {}},
      {"index",
       "<sitemapindex><sitemap><loc>https://a.test/s1.xml</loc></sitemap>"
       "<sitemap><loc>https://a.test/s2.xml.gz</loc></sitemap></sitemapindex>",
       true,
       {},
       {"https://a.test/s1.xml", "https://a.test/s2.xml.gz"}},
      {"root of any name", "<anything><url><loc>a</loc></url></anything>", true, {"a"}, {}},
      {"bound prefix",
       R"(<s:urlset xmlns:s="http://www.sitemaps.org/schemas/sitemap/0.9">)"
       "<s:url><s:loc>a</s:loc></s:url></s:urlset>",
       true,
       {"a"},
       {}},
      {"unbound prefix", "<x:urlset><y:url><z:loc>a</z:loc></y:url></x:urlset>", true, {"a"}, {}},
      {"foreign namespace still counts",
       R"(<urlset xmlns="urn:other"><url xmlns="urn:else"><loc>a</loc></url></urlset>)",
       true,
       {"a"},
       {}},
      {"wrong letter case not recognised",
       "<urlset><URL><loc>a</loc></URL><Sitemap><loc>b</loc></Sitemap>"
       "<url><LOC>c</LOC></url></urlset>",
       true,
       {""},
       {}},
      {"entries below the root's children ignored",
       "<urlset><group><url><loc>deep</loc></url></group>"
       "<url><wrap><loc>deeper</loc></wrap></url></urlset>",
       true,
       {""},
       {}},
      {"the root itself is no entry", "<url><loc>a</loc></url>", true, {}, {}},
      {"entry without loc",
       "<urlset><url/><url><lastmod>x</lastmod></url></urlset>",
       true,
       {"", ""},
       {}},
      {"attributes not read",
       R"(<urlset><url loc="x"><loc a="y">z</loc></url></urlset>)",
       true,
       {"z"},
       {}},
      {"both kinds of entry",
       "<r><sitemap><loc>s</loc></sitemap><url><loc>u</loc></url></r>",
       true,
       {"u"},
       {"s"}},
      {"no entries at all", "<html><body><p>hello</p></body></html>", true, {}, {}},
  });
}

TEST(DecodeSitemapDocumentTest, LocText) {
  // In the white space row the input ends in "\t\r\n" but "\t\n" is expected, because an XML
  // parser turns each CR LF pair into a single LF. The reference &#x20AC; comes out as the three
  // UTF-8 bytes E2 82 AC.
  runCases({
      {"CDATA joined, comments dropped",
       "<urlset><url><loc>https://a.test<!-- no -->/<![CDATA[x&y<z>]]>?q</loc></url></urlset>",
       true,
       {"https://a.test/x&y<z>?q"},
       {}},
      {"nested element's text left out",
       "<urlset><url><loc>https://a.test/<b>bold<i>it</i></b>page</loc></url></urlset>",
       true,
       {"https://a.test/page"},
       {}},
      {"processing instruction inside dropped",
       "<urlset><url><loc>a<?pi junk?>b</loc></url></urlset>",
       true,
       {"ab"},
       {}},
      {"last loc counts",
       "<urlset><url><loc>first</loc><loc>second</loc></url></urlset>",
       true,
       {"second"},
       {}},
      {"empty last loc counts",
       "<urlset><url><loc>first</loc><loc/></url></urlset>",
       true,
       {""},
       {}},
      {"white space kept for the caller to trim",
       "<urlset><url><loc>\n   https://a.test/ \t\r\n</loc></url></urlset>",
       true,
       {"\n   https://a.test/ \t\n"},
       {}},
      {"predefined and numeric references",
       "<urlset><url><loc>a&amp;b&lt;&gt;&apos;&quot;&#65;&#x42;&#x20AC;</loc></url></urlset>",
       true,
       {"a&b<>'\"AB\xE2\x82\xAC"},
       {}},
  });
}

// Declarations before the root are stepped over and never reach expat, so a reference to an entity
// declared there fails just like an unknown one, in text and in attributes alike.
TEST(DecodeSitemapDocumentTest, EntitiesAndDeclarations) {
  // Each level repeats the one before ten times, so lol9 would stand for 10^9 copies of "lol",
  // about 3 GB. The case ends with an error at the reference instead of expanding it.
  const std::string laughs =
      R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol">)"
      R"(<!ENTITY lol1 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">)"
      R"(<!ENTITY lol2 "&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;">)"
      R"(<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">)"
      R"(<!ENTITY lol4 "&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;">)"
      R"(<!ENTITY lol5 "&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;">)"
      R"(<!ENTITY lol6 "&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;">)"
      R"(<!ENTITY lol7 "&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;">)"
      R"(<!ENTITY lol8 "&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;">)"
      R"(<!ENTITY lol9 "&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;">)"
      R"(]><urlset><url><loc>&lol9;</loc></url></urlset>)";
  // The row that passes over a full document type declaration puts an apostrophe and a '>' inside
  // a comment, an instruction and a quoted default. Counting those would open a false quote or
  // close the declaration early. In the split reference row, "&am" and "p; " are judged as
  // separate pieces, so they don't join into a valid reference across the comment.
  runCases({
      {"unknown entity", "<urlset><url><loc>a&nbsp;b</loc></url></urlset>", false, {}, {}},
      {"unknown entity in an attribute",
       R"(<urlset><url x="&e;"><loc>a</loc></url></urlset>)",
       false,
       {},
       {}},
      {"entity from the internal subset",
       R"(<!DOCTYPE urlset [<!ENTITY e "https://evil.test/">]>)"
       "<urlset><url><loc>&e;</loc></url></urlset>",
       false,
       {},
       {}},
      {"entity from the internal subset in an attribute",
       R"(<!DOCTYPE urlset [<!ENTITY e "x">]><urlset><url a="&e;"><loc>a</loc></url></urlset>)",
       false,
       {},
       {}},
      {"external entity",
       R"(<!DOCTYPE urlset [<!ENTITY e SYSTEM "file:///etc/passwd">]>)"
       "<urlset><url><loc>&e;</loc></url></urlset>",
       false,
       {},
       {}},
      {"billion laughs", laughs, false, {}, {}},
      {"document type declaration passed over",
       R"(<!DOCTYPE urlset SYSTEM "urlset.dtd" [<!ENTITY e "x"><!-- it's > here -->)"
       R"(<?pi it's > too?><!ATTLIST url a CDATA "d>'">]><urlset><url><loc>a</loc></url></urlset>)",
       true,
       {"a"},
       {}},
      {"no declaration", "<urlset><url><loc>a</loc></url></urlset>", true, {"a"}, {}},
      {"encoding in lower case",
       "<?xml version='1.0' encoding='utf-8' standalone='yes'?><r><url><loc>a</loc></url></r>",
       true,
       {"a"},
       {}},
      {"foreign encoding",
       R"(<?xml version="1.0" encoding="ISO-8859-1"?><r><url><loc>a</loc></url></r>)",
       false,
       {},
       {}},
      {"UTF-16 declared",
       R"(<?xml version="1.0" encoding="UTF-16"?><r><url><loc>a</loc></url></r>)",
       false,
       {},
       {}},
      {"version 1.1", R"(<?xml version="1.1"?><r><url><loc>a</loc></url></r>)", false, {}, {}},
      {"malformed declaration",
       R"(<?xml version=1.0?><r><url><loc>a</loc></url></r>)",
       false,
       {},
       {}},
      {"declaration after leading blank lines",
       "\n\n  <?xml version=\"1.0\"?><r><url><loc>a</loc></url></r>",
       true,
       {"a"},
       {}},
      {"stylesheet, comment, text and BOM before the root",
       "\xEF\xBB\xBF<?xml version=\"1.0\"?><?xml-stylesheet href=\"s.xsl\"?><!-- c -->"
       "stray text &amp; more<r><url><loc>a</loc></url></r>",
       true,
       {"a"},
       {}},
      {"bad reference in text before the root",
       "junk &bogus; <r><url><loc>a</loc></url></r>",
       false,
       {},
       {}},
      {"reference split by a comment before the root",
       "&am<!-- c -->p; <r><url><loc>a</loc></url></r>",
       false,
       {},
       {}},
      {"reference cut by the root", "<!-- c -->&amp<r><url><loc>a</loc></url></r>", false, {}, {}},
      {"control character before the root",
       "<!-- c -->\x02<r><url><loc>a</loc></url></r>",
       false,
       {},
       {}},
  });
}

// Errors before the root come from the prolog scan and later ones from expat, and both must give
// the same empty result. The last two rows show where checking stops: the root's end tag halts the
// parser, so even invalid bytes right behind it in the same chunk don't matter.
TEST(DecodeSitemapDocumentTest, WellFormedness) {
  // A \x escape takes in every hex digit that follows it, so the character after one in these
  // literals must not be 0-9 or a-f unless the literal is split there.
  runCases({
      {"empty document", "", false, {}, {}},
      {"only a declaration", R"(<?xml version="1.0"?>)", false, {}, {}},
      {"cut short after complete entries",
       "<urlset><url><loc>a</loc></url><url><loc>b</loc></url><url><lo",
       false,
       {},
       {}},
      {"root never closed", "<urlset><url><loc>a</loc></url>", false, {}, {}},
      {"mismatched tag", "<urlset><url><loc>a</url></loc></urlset>", false, {}, {}},
      {"control character", "<urlset><url><loc>a\x01</loc></url></urlset>", false, {}, {}},
      {"invalid UTF-8", "<urlset><url><loc>a\xC3(</loc></url></urlset>", false, {}, {}},
      {"text declaration inside the root",
       R"(<urlset><?xml version="1.0"?><url><loc>a</loc></url></urlset>)",
       false,
       {},
       {}},
      {"end tag before the root", "</urlset><urlset></urlset>", false, {}, {}},
      {"unterminated comment before the root", "<!-- <urlset></urlset>", false, {}, {}},
      {"double hyphen in a comment before the root", "<!-- a -- b --><r><url/></r>", false, {}, {}},
      {"comment ending in ---> before the root", "<!-- a ---><r><url/></r>", false, {}, {}},
      {"control character in a comment before the root",
       "<!-- \x01 --><r><url><loc>a</loc></url></r>",
       false,
       {},
       {}},
      {"invalid UTF-8 in a comment before the root",
       "<!-- \xFF --><r><url><loc>a</loc></url></r>",
       false,
       {},
       {}},
      {"non-character in a comment before the root",
       "<!-- \xEF\xBF\xBE --><r><url><loc>a</loc></url></r>",
       false,
       {},
       {}},
      {"control character in a processing instruction before the root",
       "<?pi \x01?><r><url><loc>a</loc></url></r>",
       false,
       {},
       {}},
      {"control character in the document type declaration",
       "<!DOCTYPE r [<!ENTITY e \"\x01\">]><r><url><loc>a</loc></url></r>",
       false,
       {},
       {}},
      {"any allowed character in markup before the root",
       "<!-- caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \t\r\n --><?pi \xC3\xA9?>"
       "<!DOCTYPE r [<!-- \xE2\x82\xAC -->]><r><url><loc>a</loc></url></r>",
       true,
       {"a"},
       {}},
      {"junk after the root ignored",
       "<urlset><url><loc>a</loc></url></urlset><<&junk;</nope>\x01\xFF",
       true,
       {"a"},
       {}},
      {"second root ignored",
       "<urlset><url><loc>a</loc></url></urlset><urlset><url><loc>b</loc></url></urlset>",
       true,
       {"a"},
       {}},
  });
}

// The document comes to 1,168,907 bytes, which at 64 KiB per call makes 18 calls to expat. Tags
// and CDATA sections may be cut between two calls, and their text must still arrive whole.
TEST(DecodeSitemapDocumentTest, LargeDocumentAcrossParseChunks) {
  std::string doc = "<urlset>";
  std::vector<std::string> want;
  for (int i = 0; i < 20000; ++i) {
    // The running number makes each loc unique, so a lost, doubled or reordered entry shows up in
    // the comparison.
    want.push_back("https://a.test/page/" + std::to_string(i));
    doc += "<url><loc><![CDATA[" + want.back() + "]]></loc></url>";
  }
  doc += "</urlset>";
  const DecodedDocument got = DecodeSitemapDocument(doc);
  // Stops here on failure, since comparing 20000 expected locs with an empty list would only bury
  // the decoder's message.
  ASSERT_FALSE(got.Err.has_value()) << got.Err->Message;
  EXPECT_EQ(pageLocs(got), want);
}

}  // namespace
}  // namespace sitegauge::sitemap
