/*
 * Exercises attribute decoding, the reference table and tag scanning by comparing whole results
 * with expected text. The tag cases go through tags(), which runs a Tokenizer to the end of the
 * page and decodes each attribute value on the way, so an error in decoding can show up there too.
 * The table-driven tests use EXPECT with the case label, so one failing row does not hide the
 * others.
 */
#include "htmlx/tokenizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "htmlx/entities.h"

namespace sitegauge::htmlx {
namespace {

using namespace std::string_view_literals;

// The longest matching name is chosen first and only then checked against what follows. In
// "&notit;" the match is "not", which has no ';' and is followed by 'i', so the text stays as
// written; "&notin;" matches whole and is decoded. In the overlong digit run the value passes
// 0x10FFFF at the seventh 9 and is then held there, so it ends as U+FFFD instead of wrapping
// round.
TEST(DecodeAttributeValueTest, CharacterReferences) {
  struct Case {
    const char* label;
    // A view rather than a C string, so that the NUL case, written with the sv suffix, keeps the
    // bytes after its NUL.
    std::string_view raw;
    std::string_view want;
  } cases[] = {
      {"plain", "/a/b?c=d", "/a/b?c=d"},
      {"named with semicolon", "&amp;&lt;&gt;&quot;", "&<>\""},
      {"legacy name without semicolon", "&amp", "&"},
      {"legacy name before other punctuation", "&amp/x", "&/x"},
      {"legacy name before alphanumeric kept", "&ampx", "&ampx"},
      {"legacy name before = kept", "&amp=", "&amp="},
      {"legacy name with semicolon before alphanumeric", "&amp;x", "&x"},
      {"longest legacy prefix before alphanumeric kept", "&notit;", "&notit;"},
      {"longest legacy prefix before punctuation", "&not/", "\xC2\xAC/"},
      {"longer name preferred", "&notin;", "\xE2\x88\x89"},
      {"non-legacy name needs semicolon", "&hellip", "&hellip"},
      {"unknown name", "&foo;&bar", "&foo;&bar"},
      {"legacy prefix of a longer word kept", "&amplifier", "&amplifier"},
      {"run longer than any name", "&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;",
       "&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;"},
      {"name at the end of the value", "x&lt", "x<"},
      {"names are case-sensitive", "&AMP;&Amp;", "&&Amp;"},
      {"two code points", "&NotNestedGreaterGreater;", "\xE2\xAA\xA2\xCC\xB8"},
      {"longest name", "&CounterClockwiseContourIntegral;", "\xE2\x88\xB3"},
      {"bare ampersand", "a & b &", "a & b &"},
      {"ampersand before semicolon", "&;", "&;"},
      {"decimal", "&#38;&#65", "&A"},
      {"hex upper and lower", "&#x26;&#X3c;", "&<"},
      {"no digits", "&#;&#x;&#xg", "&#;&#x;&#xg"},
      {"digits end the reference", "&#38x", "&x"},
      {"C1 replaced", "&#128;&#x9F;", "\xE2\x82\xAC\xC5\xB8"},
      {"C1 without replacement kept", "&#x81;", "\xC2\x81"},
      {"zero", "&#0;", "\xEF\xBF\xBD"},
      {"surrogate", "&#xD800;", "\xEF\xBF\xBD"},
      {"above the last code point", "&#x110000;", "\xEF\xBF\xBD"},
      {"overlong digit run", "&#99999999999999999999;", "\xEF\xBF\xBD"},
      {"last code point", "&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"noncharacter kept", "&#xFFFE;", "\xEF\xBF\xBE"},
      {"control kept", "&#1;&#13;", "\x01\r"},
      {"CR LF", "a\r\nb", "a\nb"},
      {"lone CR", "a\rb\r", "a\nb\n"},
      {"NUL", "a\0b"sv,
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeAttributeValue(c.raw), c.want) << c.label;
  }
}

// longestNamedReference narrows its range by binary search, so a table out of order would make it
// miss names without any error.
TEST(NamedReferencesTest, TableIsCompleteAndSorted) {
  const auto table = NamedReferences();
  EXPECT_EQ(table.size(), 2231u);
  std::size_t longest = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i > 0) {
      // Strictly less, so a repeated name fails as well as a misplaced one.
      EXPECT_LT(table[i - 1].name, table[i].name) << table[i].name;
    }
    longest = std::max(longest, table[i].name.size());
  }
  EXPECT_EQ(longest, kMaxNamedReferenceLength);
  // ASSERT, because the next line dereferences the result.
  ASSERT_NE(FindNamedReference("amp;"), nullptr);
  EXPECT_EQ(FindNamedReference("amp;")->value, "&");
  // The table holds this name only with its ';', and the exact lookup does not add one.
  EXPECT_EQ(FindNamedReference("hellip"), nullptr);
}

// The tags of a page, one per line: "<name attr=value ...>" with the name
// lower-cased, "/" before the name of an end tag and after a self-closing one.
std::string tags(std::string_view page) {
  std::string out;
  Tokenizer tokenizer(page);
  while (tokenizer.Next()) {
    out += tokenizer.Kind() == TagKind::kEnd ? "</" : "<";
    // Only the tag name is lower-cased; attribute names are printed as written, which is why HREF
    // keeps its capitals below.
    for (char c : tokenizer.RawName()) out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    // Safe to reuse between attributes: Read clears the value for each name, so ismap after
    // title="c" prints as empty.
    RawAttribute a;
    // Must run before the next call to Next(), which moves the tokenizer on to another tag.
    for (AttributeReader attributes = tokenizer.Attributes(); attributes.Next(a);) {
      out += ' ';
      out += a.name;
      out += "=[";
      out += DecodeAttributeValue(a.value);
      out += ']';
    }
    out += tokenizer.SelfClosing() ? "/>\n" : ">\n";
  }
  return out;
}

// In "<a/b/c=d>" each '/' ends a name and is then skipped, giving b without a value and c with d.
// A '<' does not end a tag name, so "<a<b" is one tag. A single "<!--" in a script does not hide
// "</script>"; that takes a nested "<script" as well.
TEST(TokenizerTest, ReportsTags) {
  struct Case {
    const char* label;
    std::string_view page;
    std::string_view want;
  } cases[] = {
      {"start and end tags", "<p>x</P>", "<p>\n</p>\n"},
      {"attribute forms", "<img src=a alt='b' title=\"c\" ismap>",
       "<img src=[a] alt=[b] title=[c] ismap=[]>\n"},
      {"duplicates kept", "<a href=1 HREF=2>", "<a href=[1] HREF=[2]>\n"},
      {"self-closing", "<br/><br />", "<br/>\n<br/>\n"},
      {"solidus inside tag", "<a/b/c=d>", "<a b=[] c=[d]>\n"},
      {"name holds < and quotes", "<a<b x\"y=1>", "<a<b x\"y=[1]>\n"},
      {"raw text end tag keeps attributes", "<style>p{}</STYLE x=1>", "<style>\n</style x=[1]>\n"},
      {"text between raw-text tags", "<title><b></title><b>", "<title>\n</title>\n<b>\n"},
      {"script end tag in escape", "<script><!--</script>", "<script>\n</script>\n"},
      {"cut tag is not reported", "<p><b class=x", "<p>\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tags(c.page), c.want) << c.label;
  }
}

TEST(TokenizerTest, NameComparisonIgnoresAsciiCase) {
  Tokenizer tokenizer("<DiV>");
  ASSERT_TRUE(tokenizer.Next());
  EXPECT_EQ(tokenizer.RawName(), "DiV");
  EXPECT_TRUE(tokenizer.NameIs("div"));
  EXPECT_FALSE(tokenizer.NameIs("di"));
  EXPECT_FALSE(tokenizer.Next());
  // Asking again after the end is allowed and still returns false, since the position stays at the
  // end of the page.
  EXPECT_FALSE(tokenizer.Next());
}

}  // namespace
}  // namespace sitegauge::htmlx
