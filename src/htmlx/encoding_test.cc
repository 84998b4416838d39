/*
 * Checks the four lookups that settle a page's encoding, from the innermost out: a label to an
 * encoding, a charset out of a Content-Type value, a declaration out of the page's first bytes,
 * and the choice among them. Each test walks a local table of rows with EXPECT checks, so one
 * failing row does not hide the rows after it. nameOf turns a result into text and a null pointer
 * into "none", which lets found and not found share one column. The tests share no state and may
 * run in any order.
 */
#include "htmlx/encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace sitegauge::htmlx {
namespace {

using namespace std::string_view_literals;

// The name of the encoding, or "none".
std::string_view nameOf(const Encoding* e) { return e == nullptr ? "none" : e->Name; }

// Several labels lead to one encoding, and the name that comes back need not be the label asked
// for: "latin1" gives windows-1252 and "gb2312" gives GBK. White space is dropped at the ends
// only, so "utf-8 x" is no label, and neither the vertical tab nor the no-break space (bytes C2
// A0) counts as white space.
TEST(EncodingForLabelTest, NamesTheWhatwgEncoding) {
  struct Case {
    // The label with C2 A0 in its middle is written as two adjacent literals because a hex escape
    // takes in all the hex digits after it: in one literal, \xA08 would be a single escape.
    std::string_view label;
    std::string_view want;
  } cases[] = {
      {"utf-8", "UTF-8"},
      {"UTF8", "UTF-8"},
      {"unicode-1-1-utf-8", "UTF-8"},
      {" \t\n\f\rutf-8 \r\n", "UTF-8"},
      // The Latin-1 and ASCII labels all mean windows-1252.
      {"iso-8859-1", "windows-1252"},
      {"ISO-8859-1", "windows-1252"},
      {"latin1", "windows-1252"},
      {"us-ascii", "windows-1252"},
      {"ascii", "windows-1252"},
      {"ansi_x3.4-1968", "windows-1252"},
      {"iso_8859-1:1987", "windows-1252"},
      {"cp1252", "windows-1252"},
      {"iso-8859-9", "windows-1254"},
      {"latin5", "windows-1254"},
      {"tis-620", "windows-874"},
      {"iso-8859-11", "windows-874"},
      {"iso-8859-15", "ISO-8859-15"},
      {"latin2", "ISO-8859-2"},
      {"koi8-ru", "KOI8-U"},
      {"koi", "KOI8-R"},
      {"logical", "ISO-8859-8-I"},
      {"visual", "ISO-8859-8"},
      {"gb2312", "GBK"},
      {"GB18030", "gb18030"},
      {"big5-hkscs", "Big5"},
      {"sjis", "Shift_JIS"},
      {"windows-31j", "Shift_JIS"},
      {"ks_c_5601-1987", "EUC-KR"},
      {"iso-2022-jp", "ISO-2022-JP"},
      {"iso-2022-kr", "replacement"},
      {"hz-gb-2312", "replacement"},
      {"utf-16", "UTF-16LE"},
      {"unicode", "UTF-16LE"},
      {"utf-16be", "UTF-16BE"},
      {"x-user-defined", "x-user-defined"},
      {"x-mac-ukrainian", "x-mac-cyrillic"},
      // Not labels.
      {"", "none"},
      {"   ", "none"},
      {"utf-8 x", "none"},
      {"utf-\xC2\xA0"
       "8",
       "none"},
      {"\xC2\xA0utf-8", "none"},
      {"iso-8859-1\v", "none"},
      {"latin-1", "none"},
      {"windows-1252-and-a-much-longer-name", "none"},
      {"utf-7", "none"},
      {"utf-32", "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nameOf(EncodingForLabel(c.label)), c.want) << "label \"" << c.label << "\"";
  }
}

// A charset counts only as a parameter after the media type, so "charset=utf-8" on its own gives
// nothing, as does a space before the equals sign. A semicolon inside quotes starts no parameter:
// a="b;charset=x"; charset=y gives y. An empty value does not end the search, so "charset=;
// charset=koi8-r" gives koi8-r.
TEST(CharsetParameterTest, ReadsTheFirstCharset) {
  struct Case {
    const char* label;
    std::string_view contentType;
    // An optional holding an empty string differs from nullopt, so the rows without a charset also
    // fail if an empty value is returned.
    std::optional<std::string> want;
  } cases[] = {
      {"plain", "text/html; charset=ISO-8859-1", "ISO-8859-1"},
      {"no space", "text/html;charset=utf-8", "utf-8"},
      {"name in capitals", "text/html; CharSet=latin1", "latin1"},
      {"quoted", "text/html; charset=\"koi8-r\"", "koi8-r"},
      {"quoted with escape", R"(text/html; charset="a\"b")", "a\"b"},
      {"quoted, rest up to ; dropped", "text/html; charset=\"x\"y; a=b", "x"},
      {"trailing space trimmed", "text/html; charset=utf-8 ; x=1", "utf-8"},
      {"after another parameter", "text/html; q=1; charset=big5", "big5"},
      {"inside a quoted parameter is not one", "text/html; a=\"b;charset=x\"; charset=y", "y"},
      {"first of two", "text/html; charset=a; charset=b", "a"},
      {"empty value passed over", "text/html; charset=; charset=koi8-r", "koi8-r"},
      {"none", "text/html", std::nullopt},
      {"empty header", "", std::nullopt},
      {"name only", "text/html; charset", std::nullopt},
      {"space before =", "text/html; charset =utf-8", std::nullopt},
      {"other parameter", "text/html; format=flowed", std::nullopt},
      {"no type", "charset=utf-8", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharsetParameter(c.contentType), c.want)
        << c.label << "\ncontent type: " << c.contentType;
  }
}

// A charset attribute decides over content wherever it stands in the tag, and even when its label
// is unknown, which leaves the tag without an encoding. content counts only together with an
// http-equiv of content-type, in either order. A meta tag that declares nothing does not stop the
// scan, but an unclosed quote swallows the rest of the page.
TEST(PrescanEncodingTest, FindsTheMetaDeclaration) {
  // The padding places a tag exactly at the limit. "<meta charset=koi8-r>" is 21 bytes long, so
  // after 1024 - 21 = 1003 spaces its ">" is byte 1024 and the tag still counts. After 1024 - 18 =
  // 1006 spaces only "<meta charset=koi8" fits, an unfinished tag that declares nothing.
  const std::string padding(1024, ' ');
  struct Case {
    const char* label;
    // Owns its bytes, since some rows are joined from the padding at run time and a view of such a
    // temporary would dangle.
    std::string page;
    std::string_view want;
  } cases[] = {
      {"meta charset", R"(<meta charset="iso-8859-2">)", "ISO-8859-2"},
      {"unquoted", "<meta charset=koi8-r>", "KOI8-R"},
      {"single-quoted", "<meta charset='koi8-r'>", "KOI8-R"},
      {"capitals", "<META CHARSET=\"LATIN1\">", "windows-1252"},
      {"slash after meta", "<meta/charset=koi8-r>", "KOI8-R"},
      {"after other markup",
       "<!doctype html><html lang=en><head><title>t</title><meta charset=koi8-r>", "KOI8-R"},
      {"http-equiv then content",
       R"(<meta http-equiv="Content-Type" content="text/html; charset=windows-1251">)",
       "windows-1251"},
      {"content then http-equiv",
       R"(<meta content="text/html; charset=windows-1251" http-equiv=content-type>)",
       "windows-1251"},
      {"content with quoted label", R"(<meta http-equiv=content-type content="charset='big5'">)",
       "Big5"},
      {"content with spaces around =",
       R"(<meta http-equiv=content-type content="a; charset = euc-jp ;b">)", "EUC-JP"},
      {"second charset word counts",
       R"(<meta http-equiv=content-type content="charsetx; charset=euc-kr">)", "EUC-KR"},
      {"charset beats content",
       R"(<meta http-equiv=content-type content="charset=big5" charset=koi8-r>)", "KOI8-R"},
      {"first charset attribute counts", "<meta charset=koi8-r charset=big5>", "KOI8-R"},
      {"UTF-16 counts as UTF-8", "<meta charset=utf-16le>", "UTF-8"},
      {"x-user-defined counts as windows-1252", "<meta charset=x-user-defined>", "windows-1252"},
      {"later meta after a useless one", "<meta name=x><meta charset=koi8-r>", "KOI8-R"},
      {"after a comment", "<!-- <meta charset=big5> --><meta charset=koi8-r>", "KOI8-R"},
      {"after an empty comment", "<!--><meta charset=koi8-r>", "KOI8-R"},
      {"after a processing instruction", "<?x <meta charset=big5>?><meta charset=koi8-r>",
       "KOI8-R"},
      {"ends the 1024 bytes", padding.substr(0, 1024 - 21) + "<meta charset=koi8-r>", "KOI8-R"},
      // Nothing found.
      {"no meta", "<html><head><title>x</title></head>", "none"},
      {"content without http-equiv", R"(<meta content="text/html; charset=koi8-r">)", "none"},
      {"http-equiv of another kind", R"(<meta http-equiv=refresh content="0; charset=koi8-r">)",
       "none"},
      {"unknown label", "<meta charset=utf-7>", "none"},
      {"unknown label hides the content",
       R"(<meta http-equiv=content-type charset=nonsense content="charset=koi8-r">)", "none"},
      {"content with unmatched quote",
       R"(<meta http-equiv=content-type content="charset='koi8-r">)", "none"},
      {"inside a comment", "<!-- <meta charset=koi8-r> -->", "none"},
      {"unterminated comment", "<!-- <meta charset=koi8-r>", "none"},
      {"inside another tag's value", R"(<p title="<meta charset=koi8-r>">)", "none"},
      {"meta without space", "<metacharset=koi8-r>", "none"},
      {"past the first 1024 bytes", padding + "<meta charset=koi8-r>", "none"},
      {"cut off by the 1024 bytes", padding.substr(0, 1024 - 18) + "<meta charset=koi8-r>", "none"},
      {"an unterminated tag ends the scan", "<p title=\"x><meta charset=koi8-r>", "none"},
      {"empty page", "", "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nameOf(PrescanEncoding(c.page)), c.want) << c.label << "\npage: " << c.page;
  }
}

// The rows set the sources against each other. A byte order mark beats both declarations, a known
// header charset beats the meta, and an unknown one counts as absent. UTF-16 from the header stays
// UTF-16LE, whereas the same claim in a meta is read as UTF-8.
TEST(SniffEncodingTest, ByteOrderMarkThenContentTypeThenPrescan) {
  struct Case {
    const char* label;
    std::string_view contentType;
    // The UTF-16 rows need the sv suffix: a view made from a plain literal would end at its first
    // NUL byte.
    std::string_view page;
    std::string_view want;
    std::size_t bom;
  } cases[] = {
      {"nothing declared", "text/html", "<p>x", "UTF-8", 0},
      {"content type", "text/html; charset=iso-8859-1", "<meta charset=koi8-r>", "windows-1252", 0},
      {"unknown content type label falls to the prescan", "text/html; charset=bogus",
       "<meta charset=koi8-r>", "KOI8-R", 0},
      {"prescan", "text/html", "<meta charset=koi8-r>", "KOI8-R", 0},
      {"UTF-8 byte order mark wins", "text/html; charset=iso-8859-1",
       "\xEF\xBB\xBF<meta charset=koi8-r>", "UTF-8", 3},
      {"UTF-16LE byte order mark", "text/html; charset=utf-8", "\xFF\xFE<\0p\0"sv, "UTF-16LE", 2},
      {"UTF-16BE byte order mark", "", "\xFE\xFF\0<\0p"sv, "UTF-16BE", 2},
      {"UTF-16 declared in the header", "text/html; charset=utf-16", "<\0p\0"sv, "UTF-16LE", 0},
  };
  for (const Case& c : cases) {
    const SniffedEncoding got = SniffEncoding(c.contentType, c.page);
    EXPECT_EQ(nameOf(got.Enc), c.want) << c.label;
    // ExtractLinks skips this many bytes before it decodes, so a wrong length would leave part of
    // the mark in the text or cut into the page.
    EXPECT_EQ(got.BomLength, c.bom) << c.label;
  }
}

}  // namespace
}  // namespace sitegauge::htmlx
