/*
 * Works out which encoding a page is in. SniffEncoding asks its sources in order: a byte order
 * mark, the charset parameter of the content type, a <meta> near the start of the page, and last
 * the UTF-8 default. Labels from the header and from <meta> both go through EncodingForLabel,
 * which normalises them and searches a table sorted at compile time. The results are pointers into
 * the constant kEncodings table, so they stay valid for the whole run and can be compared by
 * address. A null pointer means that a source named no known encoding, and the next one is tried.
 */
#include "htmlx/encoding.h"

#include <algorithm>
#include <array>
#include <utility>

#include "common/strings.h"

namespace sitegauge::htmlx {
namespace {

// Indexes into kEncodings.
enum class Id : std::uint8_t {
  // The order must match the rows of kEncodings one for one, because of() uses the value as an
  // index: kIbm866 is 1 and picks the second row. A new encoding goes into both lists at the same
  // position. The enum is scoped, so its kUtf8 and kReplacement do not clash with the DecoderKind
  // names brought in below.
  kUtf8,
  kIbm866,
  kIso8859_2,
  kIso8859_3,
  kIso8859_4,
  kIso8859_5,
  kIso8859_6,
  kIso8859_7,
  kIso8859_8,
  // Has a row of its own although iconv gets the same name as for kIso8859_8; the two rows differ
  // only in their first column.
  kIso8859_8I,
  kIso8859_10,
  kIso8859_13,
  kIso8859_14,
  kIso8859_15,
  kIso8859_16,
  kKoi8R,
  kKoi8U,
  kMacintosh,
  kWindows874,
  kWindows1250,
  kWindows1251,
  kWindows1252,
  kWindows1253,
  kWindows1254,
  kWindows1255,
  kWindows1256,
  kWindows1257,
  kWindows1258,
  kXMacCyrillic,
  kGbk,
  kGb18030,
  kBig5,
  kEucJp,
  kIso2022Jp,
  kShiftJis,
  kEucKr,
  kReplacement,
  kUtf16Be,
  kUtf16Le,
  kXUserDefined,
};

using enum DecoderKind;

// Where glibc's table and WHATWG's differ, glibc's nearest one is named: GBK
// decodes as gb18030 (as WHATWG decodes it), Shift_JIS and EUC-KR as the
// Windows code pages that WHATWG's indexes follow.
constexpr Encoding kEncodings[] = {
    {"UTF-8", "", kUtf8},
    {"IBM866", "IBM866", kSingleByte},
    {"ISO-8859-2", "ISO-8859-2", kSingleByte},
    {"ISO-8859-3", "ISO-8859-3", kSingleByte},
    {"ISO-8859-4", "ISO-8859-4", kSingleByte},
    {"ISO-8859-5", "ISO-8859-5", kSingleByte},
    {"ISO-8859-6", "ISO-8859-6", kSingleByte},
    {"ISO-8859-7", "ISO-8859-7", kSingleByte},
    {"ISO-8859-8", "ISO-8859-8", kSingleByte},
    {"ISO-8859-8-I", "ISO-8859-8", kSingleByte},
    {"ISO-8859-10", "ISO-8859-10", kSingleByte},
    {"ISO-8859-13", "ISO-8859-13", kSingleByte},
    {"ISO-8859-14", "ISO-8859-14", kSingleByte},
    {"ISO-8859-15", "ISO-8859-15", kSingleByte},
    {"ISO-8859-16", "ISO-8859-16", kSingleByte},
    {"KOI8-R", "KOI8-R", kSingleByte},
    {"KOI8-U", "KOI8-U", kSingleByte},
    {"macintosh", "MACINTOSH", kSingleByte},
    {"windows-874", "CP874", kSingleByte},
    {"windows-1250", "CP1250", kSingleByte},
    {"windows-1251", "CP1251", kSingleByte},
    {"windows-1252", "", kWindows1252},
    {"windows-1253", "CP1253", kSingleByte},
    {"windows-1254", "CP1254", kSingleByte},
    {"windows-1255", "CP1255", kSingleByte},
    {"windows-1256", "CP1256", kSingleByte},
    {"windows-1257", "CP1257", kSingleByte},
    {"windows-1258", "CP1258", kSingleByte},
    {"x-mac-cyrillic", "MAC-CYRILLIC", kSingleByte},
    {"GBK", "GB18030", kMultiByte},
    {"gb18030", "GB18030", kMultiByte},
    {"Big5", "BIG5-HKSCS", kMultiByte},
    {"EUC-JP", "EUC-JP", kMultiByte},
    {"ISO-2022-JP", "ISO-2022-JP", kMultiByte},
    {"Shift_JIS", "CP932", kMultiByte},
    {"EUC-KR", "CP949", kMultiByte},
    {"replacement", "", kReplacement},
    {"UTF-16BE", "UTF-16BE", kUtf16},
    {"UTF-16LE", "UTF-16LE", kUtf16},
    {"x-user-defined", "", kXUserDefined},
};

// Each encoding has exactly one row, so equal pointers mean equal encodings; metaDeclaration
// relies on this.
constexpr const Encoding* of(Id id) { return &kEncodings[static_cast<std::size_t>(id)]; }

// Text must be lower case: EncodingForLabel lowers its key before the search, so a capital letter
// here could never match.
struct Label {
  std::string_view Text;
  Id Enc;
};

// Takes the array by value and sorts that copy during compilation, so the rows below can stay
// grouped by encoding while the lookup still gets the order it needs.
template <std::size_t N>
constexpr std::array<Label, N> sortedLabels(std::array<Label, N> labels) {
  std::ranges::sort(labels, {}, &Label::Text);
  return labels;
}

// Every label of the WHATWG Encoding standard, sorted for binary search.
constexpr auto kLabels = sortedLabels(std::to_array<Label>({
    {"unicode-1-1-utf-8", Id::kUtf8},
    {"unicode11utf8", Id::kUtf8},
    {"unicode20utf8", Id::kUtf8},
    {"utf-8", Id::kUtf8},
    {"utf8", Id::kUtf8},
    {"x-unicode20utf8", Id::kUtf8},
    {"866", Id::kIbm866},
    {"cp866", Id::kIbm866},
    {"csibm866", Id::kIbm866},
    {"ibm866", Id::kIbm866},
    {"csisolatin2", Id::kIso8859_2},
    {"iso-8859-2", Id::kIso8859_2},
    {"iso-ir-101", Id::kIso8859_2},
    {"iso8859-2", Id::kIso8859_2},
    {"iso88592", Id::kIso8859_2},
    {"iso_8859-2", Id::kIso8859_2},
    {"iso_8859-2:1987", Id::kIso8859_2},
    {"l2", Id::kIso8859_2},
    {"latin2", Id::kIso8859_2},
    {"csisolatin3", Id::kIso8859_3},
    {"iso-8859-3", Id::kIso8859_3},
    {"iso-ir-109", Id::kIso8859_3},
    {"iso8859-3", Id::kIso8859_3},
    {"iso88593", Id::kIso8859_3},
    {"iso_8859-3", Id::kIso8859_3},
    {"iso_8859-3:1988", Id::kIso8859_3},
    {"l3", Id::kIso8859_3},
    {"latin3", Id::kIso8859_3},
    {"csisolatin4", Id::kIso8859_4},
    {"iso-8859-4", Id::kIso8859_4},
    {"iso-ir-110", Id::kIso8859_4},
    {"iso8859-4", Id::kIso8859_4},
    {"iso88594", Id::kIso8859_4},
    {"iso_8859-4", Id::kIso8859_4},
    {"iso_8859-4:1988", Id::kIso8859_4},
    {"l4", Id::kIso8859_4},
    {"latin4", Id::kIso8859_4},
    {"csisolatincyrillic", Id::kIso8859_5},
    {"cyrillic", Id::kIso8859_5},
    {"iso-8859-5", Id::kIso8859_5},
    {"iso-ir-144", Id::kIso8859_5},
    {"iso8859-5", Id::kIso8859_5},
    {"iso88595", Id::kIso8859_5},
    {"iso_8859-5", Id::kIso8859_5},
    {"iso_8859-5:1988", Id::kIso8859_5},
    {"arabic", Id::kIso8859_6},
    {"asmo-708", Id::kIso8859_6},
    {"csiso88596e", Id::kIso8859_6},
    {"csiso88596i", Id::kIso8859_6},
    {"csisolatinarabic", Id::kIso8859_6},
    {"ecma-114", Id::kIso8859_6},
    {"iso-8859-6", Id::kIso8859_6},
    {"iso-8859-6-e", Id::kIso8859_6},
    {"iso-8859-6-i", Id::kIso8859_6},
    {"iso-ir-127", Id::kIso8859_6},
    {"iso8859-6", Id::kIso8859_6},
    {"iso88596", Id::kIso8859_6},
    {"iso_8859-6", Id::kIso8859_6},
    {"iso_8859-6:1987", Id::kIso8859_6},
    {"csisolatingreek", Id::kIso8859_7},
    {"ecma-118", Id::kIso8859_7},
    {"elot_928", Id::kIso8859_7},
    {"greek", Id::kIso8859_7},
    {"greek8", Id::kIso8859_7},
    {"iso-8859-7", Id::kIso8859_7},
    {"iso-ir-126", Id::kIso8859_7},
    {"iso8859-7", Id::kIso8859_7},
    {"iso88597", Id::kIso8859_7},
    {"iso_8859-7", Id::kIso8859_7},
    {"iso_8859-7:1987", Id::kIso8859_7},
    {"sun_eu_greek", Id::kIso8859_7},
    {"csiso88598e", Id::kIso8859_8},
    {"csisolatinhebrew", Id::kIso8859_8},
    {"hebrew", Id::kIso8859_8},
    {"iso-8859-8", Id::kIso8859_8},
    {"iso-8859-8-e", Id::kIso8859_8},
    {"iso-ir-138", Id::kIso8859_8},
    {"iso8859-8", Id::kIso8859_8},
    {"iso88598", Id::kIso8859_8},
    {"iso_8859-8", Id::kIso8859_8},
    {"iso_8859-8:1988", Id::kIso8859_8},
    {"visual", Id::kIso8859_8},
    {"csiso88598i", Id::kIso8859_8I},
    {"iso-8859-8-i", Id::kIso8859_8I},
    {"logical", Id::kIso8859_8I},
    {"csisolatin6", Id::kIso8859_10},
    {"iso-8859-10", Id::kIso8859_10},
    {"iso-ir-157", Id::kIso8859_10},
    {"iso8859-10", Id::kIso8859_10},
    {"iso885910", Id::kIso8859_10},
    {"l6", Id::kIso8859_10},
    {"latin6", Id::kIso8859_10},
    {"iso-8859-13", Id::kIso8859_13},
    {"iso8859-13", Id::kIso8859_13},
    {"iso885913", Id::kIso8859_13},
    {"iso-8859-14", Id::kIso8859_14},
    {"iso8859-14", Id::kIso8859_14},
    {"iso885914", Id::kIso8859_14},
    {"csisolatin9", Id::kIso8859_15},
    {"iso-8859-15", Id::kIso8859_15},
    {"iso8859-15", Id::kIso8859_15},
    {"iso885915", Id::kIso8859_15},
    {"iso_8859-15", Id::kIso8859_15},
    {"l9", Id::kIso8859_15},
    {"iso-8859-16", Id::kIso8859_16},
    {"cskoi8r", Id::kKoi8R},
    {"koi", Id::kKoi8R},
    {"koi8", Id::kKoi8R},
    {"koi8-r", Id::kKoi8R},
    {"koi8_r", Id::kKoi8R},
    {"koi8-ru", Id::kKoi8U},
    {"koi8-u", Id::kKoi8U},
    {"csmacintosh", Id::kMacintosh},
    {"mac", Id::kMacintosh},
    {"macintosh", Id::kMacintosh},
    {"x-mac-roman", Id::kMacintosh},
    {"dos-874", Id::kWindows874},
    {"iso-8859-11", Id::kWindows874},
    {"iso8859-11", Id::kWindows874},
    {"iso885911", Id::kWindows874},
    {"tis-620", Id::kWindows874},
    {"windows-874", Id::kWindows874},
    {"cp1250", Id::kWindows1250},
    {"windows-1250", Id::kWindows1250},
    {"x-cp1250", Id::kWindows1250},
    {"cp1251", Id::kWindows1251},
    {"windows-1251", Id::kWindows1251},
    {"x-cp1251", Id::kWindows1251},
    {"ansi_x3.4-1968", Id::kWindows1252},
    {"ascii", Id::kWindows1252},
    {"cp1252", Id::kWindows1252},
    {"cp819", Id::kWindows1252},
    {"csisolatin1", Id::kWindows1252},
    {"ibm819", Id::kWindows1252},
    {"iso-8859-1", Id::kWindows1252},
    {"iso-ir-100", Id::kWindows1252},
    {"iso8859-1", Id::kWindows1252},
    {"iso88591", Id::kWindows1252},
    {"iso_8859-1", Id::kWindows1252},
    {"iso_8859-1:1987", Id::kWindows1252},
    {"l1", Id::kWindows1252},
    {"latin1", Id::kWindows1252},
    {"us-ascii", Id::kWindows1252},
    {"windows-1252", Id::kWindows1252},
    {"x-cp1252", Id::kWindows1252},
    {"cp1253", Id::kWindows1253},
    {"windows-1253", Id::kWindows1253},
    {"x-cp1253", Id::kWindows1253},
    {"cp1254", Id::kWindows1254},
    {"csisolatin5", Id::kWindows1254},
    {"iso-8859-9", Id::kWindows1254},
    {"iso-ir-148", Id::kWindows1254},
    {"iso8859-9", Id::kWindows1254},
    {"iso88599", Id::kWindows1254},
    {"iso_8859-9", Id::kWindows1254},
    {"iso_8859-9:1989", Id::kWindows1254},
    {"l5", Id::kWindows1254},
    {"latin5", Id::kWindows1254},
    {"windows-1254", Id::kWindows1254},
    {"x-cp1254", Id::kWindows1254},
    {"cp1255", Id::kWindows1255},
    {"windows-1255", Id::kWindows1255},
    {"x-cp1255", Id::kWindows1255},
    {"cp1256", Id::kWindows1256},
    {"windows-1256", Id::kWindows1256},
    {"x-cp1256", Id::kWindows1256},
    {"cp1257", Id::kWindows1257},
    {"windows-1257", Id::kWindows1257},
    {"x-cp1257", Id::kWindows1257},
    {"cp1258", Id::kWindows1258},
    {"windows-1258", Id::kWindows1258},
    {"x-cp1258", Id::kWindows1258},
    {"x-mac-cyrillic", Id::kXMacCyrillic},
    {"x-mac-ukrainian", Id::kXMacCyrillic},
    {"chinese", Id::kGbk},
    {"csgb2312", Id::kGbk},
    {"csiso58gb231280", Id::kGbk},
    {"gb2312", Id::kGbk},
    {"gb_2312", Id::kGbk},
    {"gb_2312-80", Id::kGbk},
    {"gbk", Id::kGbk},
    {"iso-ir-58", Id::kGbk},
    {"x-gbk", Id::kGbk},
    {"gb18030", Id::kGb18030},
    {"big5", Id::kBig5},
    {"big5-hkscs", Id::kBig5},
    {"cn-big5", Id::kBig5},
    {"csbig5", Id::kBig5},
    {"x-x-big5", Id::kBig5},
    {"cseucpkdfmtjapanese", Id::kEucJp},
    {"euc-jp", Id::kEucJp},
    {"x-euc-jp", Id::kEucJp},
    {"csiso2022jp", Id::kIso2022Jp},
    {"iso-2022-jp", Id::kIso2022Jp},
    {"csshiftjis", Id::kShiftJis},
    {"ms932", Id::kShiftJis},
    {"ms_kanji", Id::kShiftJis},
    {"shift-jis", Id::kShiftJis},
    {"shift_jis", Id::kShiftJis},
    {"sjis", Id::kShiftJis},
    {"windows-31j", Id::kShiftJis},
    {"x-sjis", Id::kShiftJis},
    {"cseuckr", Id::kEucKr},
    {"csksc56011987", Id::kEucKr},
    {"euc-kr", Id::kEucKr},
    {"iso-ir-149", Id::kEucKr},
    {"korean", Id::kEucKr},
    {"ks_c_5601-1987", Id::kEucKr},
    {"ks_c_5601-1989", Id::kEucKr},
    {"ksc5601", Id::kEucKr},
    {"ksc_5601", Id::kEucKr},
    {"windows-949", Id::kEucKr},
    {"csiso2022kr", Id::kReplacement},
    {"hz-gb-2312", Id::kReplacement},
    {"iso-2022-cn", Id::kReplacement},
    {"iso-2022-cn-ext", Id::kReplacement},
    {"iso-2022-kr", Id::kReplacement},
    {"replacement", Id::kReplacement},
    {"unicodefffe", Id::kUtf16Be},
    {"utf-16be", Id::kUtf16Be},
    {"csunicode", Id::kUtf16Le},
    {"iso-10646-ucs-2", Id::kUtf16Le},
    {"ucs-2", Id::kUtf16Le},
    {"unicode", Id::kUtf16Le},
    {"unicodefeff", Id::kUtf16Le},
    {"utf-16", Id::kUtf16Le},
    {"utf-16le", Id::kUtf16Le},
    {"x-user-defined", Id::kXUserDefined},
}));

// Computed from the table, so it follows when a label is added; at present it is 19, from
// "cseucpkdfmtjapanese". It sizes the buffer in EncodingForLabel and rejects longer input there.
constexpr std::size_t kLongestLabel =
    std::ranges::max(kLabels, {}, [](const Label& l) { return l.Text.size(); }).Text.size();

// ASCII white space as HTML and the Encoding standard read it.
bool isAsciiSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
// Setting bit 0x20 folds capitals onto small letters: 'A' (0x41) becomes 0x61. The neighbours stay
// outside the range, as '@' becomes 0x60 and '[' becomes 0x7B.
bool isAsciiAlpha(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
// HTTP white space: tab, LF, CR, space.
bool isHttpSpace(char c) { return c == '\t' || c == ' ' || c == '\n' || c == '\r'; }

// Position of lowerNeedle in s at or after from, ignoring ASCII case; npos if absent.
std::size_t findIgnoringCase(std::string_view s, std::string_view lowerNeedle, std::size_t from) {
  // The length is added on the left rather than subtracted on the right, which would wrap around
  // when s is shorter than the needle.
  for (std::size_t i = from; i + lowerNeedle.size() <= s.size(); ++i) {
    std::size_t k = 0;
    while (k < lowerNeedle.size() && AsciiLower(s[i + k]) == lowerNeedle[k]) ++k;
    if (k == lowerNeedle.size()) return i;
  }
  return std::string_view::npos;
}

// The WHATWG algorithm for extracting a character encoding from the content
// of a <meta>.
const Encoding* encodingFromMetaContent(std::string_view s) {
  // With "text/html; charset=utf-8" the word is found at 11, i moves to the '=' at 18 and then to
  // 19, and the label runs from 19 to 24. The first "charset" followed by '=' decides: if its
  // label is unknown, the result is null and no later one is tried.
  const std::size_t n = s.size();
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = findIgnoringCase(s, "charset", pos);
    if (at == std::string_view::npos) return nullptr;
    // 7 is the length of "charset".
    std::size_t i = at + 7;
    while (i < n && isAsciiSpace(s[i])) ++i;
    if (i >= n || s[i] != '=') {
      // Without an '=' this was just a word, so the search goes on from where the scan stopped. In
      // "charset charset=koi8-r" the first match leaves pos at 8, where the second one starts.
      pos = i;
      continue;
    }
    ++i;
    while (i < n && isAsciiSpace(s[i])) ++i;
    if (i >= n) return nullptr;
    if (s[i] == '"' || s[i] == '\'') {
      const std::size_t close = s.find(s[i], i + 1);
      // A quote that is never closed means no encoding, rather than a label made of the rest of
      // the text.
      if (close == std::string_view::npos) return nullptr;
      return EncodingForLabel(s.substr(i + 1, close - i - 1));
    }
    std::size_t end = i;
    while (end < n && !isAsciiSpace(s[end]) && s[end] != ';') ++end;
    return EncodingForLabel(s.substr(i, end - i));
  }
}

// An attribute as the prescan reads it: spans of the page, whose ASCII letter
// case does not matter.
struct PrescanAttribute {
  // Both views point into the page and are valid only as long as its bytes are.
  std::string_view Name;
  std::string_view Value;
};

// The two ways of finding no attribute are kept apart because the prescan goes on after a finished
// tag but gives up when the input ends.
enum class Got { kAttribute, kNone, kEndOfInput };

// The prescan's "get an attribute", from s[i]. kNone: at the '>' that ends
// the tag (i stays on it). kEndOfInput: the bytes ran out first.
Got getAttribute(std::string_view s, std::size_t& i, PrescanAttribute& a) {
  // On kAttribute, i is left just after what was read, so repeated calls walk through the tag. An
  // attribute that the end of the input may have cut short is not reported.
  const std::size_t n = s.size();
  while (i < n && (isAsciiSpace(s[i]) || s[i] == '/')) ++i;
  if (i >= n) return Got::kEndOfInput;
  if (s[i] == '>') return Got::kNone;
  // Callers reuse one PrescanAttribute, so without this an attribute that has no value would show
  // the value of the one before.
  a.Value = {};
  // The name is at least one byte, so an '=' that starts it belongs to it.
  const std::size_t nameStart = i++;
  for (;; ++i) {
    if (i >= n) return Got::kEndOfInput;
    const char c = s[i];
    if (c == '=' || isAsciiSpace(c) || c == '/' || c == '>') break;
  }
  a.Name = s.substr(nameStart, i - nameStart);
  // i stays on the '/' or '>': the next call skips the slash, or reports the end of the tag.
  if (s[i] == '/' || s[i] == '>') return Got::kAttribute;
  while (i < n && isAsciiSpace(s[i])) ++i;
  if (i >= n) return Got::kEndOfInput;
  // The byte after the white space starts another attribute. In "async src=x" the first call
  // returns async with an empty value and leaves i on the 's'.
  if (s[i] != '=') return Got::kAttribute;
  ++i;
  while (i < n && isAsciiSpace(s[i])) ++i;
  if (i >= n) return Got::kEndOfInput;
  if (s[i] == '"' || s[i] == '\'') {
    const std::size_t close = s.find(s[i], i + 1);
    if (close == std::string_view::npos) return Got::kEndOfInput;
    a.Value = s.substr(i + 1, close - i - 1);
    i = close + 1;
    return Got::kAttribute;
  }
  // In "<a b=>" the value is empty, and i stays on the '>' so that the next call returns kNone.
  if (s[i] == '>') return Got::kAttribute;
  const std::size_t valueStart = i;
  for (;; ++i) {
    if (i >= n) return Got::kEndOfInput;
    // A '/' does not end an unquoted value: charset=utf-8/> yields the value "utf-8/".
    if (isAsciiSpace(s[i]) || s[i] == '>') break;
  }
  a.Value = s.substr(valueStart, i - valueStart);
  return Got::kAttribute;
}

// The attributes of a <meta> from s[i] up to its '>'; the encoding they
// declare, or nullptr. Sets endOfInput when the bytes ran out first.
const Encoding* metaDeclaration(std::string_view s, std::size_t& i, bool& endOfInput) {
  // Only the first of each name counts; other names play no part.
  bool seenHttpEquiv = false;
  // These flags record that a name has been seen, whether or not its value was of use, so a
  // repeated attribute cannot replace the first.
  bool seenContent = false;
  bool seenCharset = false;
  bool gotPragma = false;
  // Empty until some attribute supplies an encoding; then true if it came from content, which
  // counts only beside http-equiv="content-type", and false if it came from charset, which stands
  // alone.
  std::optional<bool> needPragma;
  std::optional<const Encoding*> charset;  // nullptr: a label that names nothing
  PrescanAttribute a;
  for (;;) {
    const Got got = getAttribute(s, i, a);
    if (got == Got::kEndOfInput) {
      // Whatever was gathered so far is dropped, since the tag never reached its '>'.
      endOfInput = true;
      return nullptr;
    }
    if (got == Got::kNone) break;
    if (EqualsIgnoreAsciiCase(a.Name, "http-equiv")) {
      // std::exchange sets the flag and returns its former value, so the first occurrence passes
      // and later ones are skipped.
      if (std::exchange(seenHttpEquiv, true)) continue;
      if (EqualsIgnoreAsciiCase(a.Value, "content-type")) gotPragma = true;
    } else if (EqualsIgnoreAsciiCase(a.Name, "content")) {
      if (std::exchange(seenContent, true)) continue;
      const Encoding* e = encodingFromMetaContent(a.Value);
      // !charset asks whether the optional is empty, not whether its pointer is null. An earlier
      // charset attribute with an unknown label therefore still keeps content from supplying an
      // encoding.
      if (e != nullptr && !charset) {
        charset = e;
        needPragma = true;
      }
    } else if (EqualsIgnoreAsciiCase(a.Name, "charset")) {
      if (std::exchange(seenCharset, true)) continue;
      // Overrides an encoding taken from content, so the order of the two attributes does not
      // matter. An unknown label stores a null pointer, which makes the whole declaration fail
      // below.
      charset = EncodingForLabel(a.Value);
      needPragma = false;
    }
  }
  // The checks run from left to right, so needPragma and charset are dereferenced only once they
  // are known to hold a value.
  if (!needPragma || (*needPragma && !gotPragma) || !charset || *charset == nullptr) {
    return nullptr;
  }
  const Encoding* e = *charset;
  // The tag was matched as single ASCII bytes, so the page cannot really be UTF-16; UTF-8 is used
  // instead.
  if (e == of(Id::kUtf16Be) || e == of(Id::kUtf16Le)) return of(Id::kUtf8);
  // The Encoding and HTML standards have a <meta> that names x-user-defined read as windows-1252.
  // A label from the header is not changed this way.
  if (e == of(Id::kXUserDefined)) return of(Id::kWindows1252);
  return e;
}

}  // namespace

// " UTF-8\n" is trimmed and lowered to "utf-8", which finds the UTF-8 row.
const Encoding* EncodingForLabel(std::string_view label) {
  while (!label.empty() && isAsciiSpace(label.front())) label.remove_prefix(1);
  while (!label.empty() && isAsciiSpace(label.back())) label.remove_suffix(1);
  // Must come before the copy below, which writes label.size() bytes into an array of
  // kLongestLabel.
  if (label.empty() || label.size() > kLongestLabel) return nullptr;
  std::array<char, kLongestLabel> lower;
  std::ranges::transform(label, lower.begin(), [](char c) { return AsciiLower(c); });
  // Limited to the bytes just written; the rest of the array is uninitialised.
  const std::string_view key(lower.data(), label.size());
  const auto it = std::ranges::lower_bound(kLabels, key, {}, &Label::Text);
  // lower_bound returns the first entry not less than the key, which may be a different label or
  // the end, hence both tests.
  if (it == kLabels.end() || it->Text != key) return nullptr;
  return of(it->Enc);
}

// Walks the parameters after the media type. The first charset that has a value is returned,
// whether or not it names a known encoding; the caller looks it up.
std::optional<std::string> CharsetParameter(std::string_view contentType) {
  const std::size_t n = contentType.size();
  // Without a ';' this is npos, the largest size_t, so the loop does not run and the result is
  // nullopt.
  std::size_t i = contentType.find(';');
  while (i < n) {
    ++i;  // past ';'
    while (i < n && isHttpSpace(contentType[i])) ++i;
    const std::size_t nameStart = i;
    while (i < n && contentType[i] != ';' && contentType[i] != '=') ++i;
    // White space before the '=' stays in the name, so "charset =utf-8" does not match.
    const std::string_view name = contentType.substr(nameStart, i - nameStart);
    if (i >= n) break;
    // A parameter without '=' is passed over; i is on the ';' that the next round steps past.
    if (contentType[i] == ';') continue;
    ++i;  // past '='
    std::string value;
    if (i < n && contentType[i] == '"') {
      for (++i; i < n && contentType[i] != '"'; ++i) {
        // A backslash makes the next byte literal, so an escaped quote does not end the value:
        // "a\"b" gives a"b. A backslash that is the last byte is kept.
        if (contentType[i] == '\\' && i + 1 < n) ++i;
        value += contentType[i];
      }
      // Anything between the closing quote and the next ';' is ignored. The minimum turns npos
      // into n, which ends the loop.
      i = std::min(contentType.find(';', i), n);
    } else {
      const std::size_t end = std::min(contentType.find(';', i), n);
      std::string_view v = contentType.substr(i, end - i);
      while (!v.empty() && isHttpSpace(v.back())) v.remove_suffix(1);
      value = v;
      i = end;
      // An empty unquoted value does not count, so "; charset=; charset=koi8-r" gives koi8-r. An
      // empty quoted one is returned as an empty string.
      if (value.empty()) continue;
    }
    if (EqualsIgnoreAsciiCase(name, "charset")) return value;
  }
  return std::nullopt;
}

const Encoding* PrescanEncoding(std::string_view page) {
  // Only the first 1024 bytes are examined. A tag or comment that crosses that limit is treated
  // like one cut off by the end of the page, and the scan ends without a result.
  const std::string_view s = page.substr(0, std::min<std::size_t>(page.size(), 1024));
  const std::size_t n = s.size();
  PrescanAttribute ignored;
  // Each branch leaves i on the last byte it read; the loop steps past it.
  for (std::size_t i = 0; i < n; ++i) {
    i = std::min(s.find('<', i), n);
    if (i == n) break;
    const std::string_view rest = s.substr(i);
    if (rest.starts_with("<!--")) {
      // Starting at i + 2 lets the opening dashes serve as the closing ones too, so "<!-->" is a
      // complete comment.
      const std::size_t end = s.find("-->", i + 2);
      if (end == std::string_view::npos) return nullptr;
      i = end + 2;
      continue;
    }
    // The byte after the name must be white space or '/', so "<metadata" is not taken for a
    // <meta>. A bare "<meta>" falls to the next branch, having no attributes to read.
    if (rest.size() >= 6 && EqualsIgnoreAsciiCase(rest.substr(1, 4), "meta") &&
        (isAsciiSpace(rest[5]) || rest[5] == '/')) {
      i += 6;
      bool endOfInput = false;
      if (const Encoding* e = metaDeclaration(s, i, endOfInput)) return e;
      // A finished tag that declares nothing usable lets the scan go on to later ones; running out
      // of input ends it.
      if (endOfInput) return nullptr;
      continue;
    }
    // The attributes of other tags are read and thrown away so that quoted text is not mistaken
    // for markup: in <a title="<meta charset=koi8-r>"> the inner tag must not count.
    if (rest.size() >= 2 &&
        (isAsciiAlpha(rest[1]) || (rest[1] == '/' && rest.size() >= 3 && isAsciiAlpha(rest[2])))) {
      while (i < n && !isAsciiSpace(s[i]) && s[i] != '>') ++i;
      Got got;
      while ((got = getAttribute(s, i, ignored)) == Got::kAttribute) {
      }
      if (got == Got::kEndOfInput) return nullptr;
      continue;
    }
    // Doctypes, processing instructions and malformed end tags are skipped up to the next '>',
    // without regard to quotes. An encoding given in an XML declaration therefore plays no part.
    if (rest.starts_with("<!") || rest.starts_with("</") || rest.starts_with("<?")) {
      const std::size_t gt = s.find('>', i + 1);
      if (gt == std::string_view::npos) return nullptr;
      i = gt;
      continue;
    }
  }
  return nullptr;
}

SniffedEncoding SniffEncoding(std::string_view contentType, std::string_view page) {
  // A byte order mark outranks both the header and the page's own declaration. The number beside
  // the encoding is the length of the mark in bytes, and 0 where there is none.
  if (page.starts_with("\xEF\xBB\xBF")) return {of(Id::kUtf8), 3};
  if (page.starts_with("\xFE\xFF")) return {of(Id::kUtf16Be), 2};
  if (page.starts_with("\xFF\xFE")) return {of(Id::kUtf16Le), 2};
  if (const std::optional<std::string> charset = CharsetParameter(contentType)) {
    // An unknown label in the header is not final: the page's own <meta> is still asked.
    if (const Encoding* e = EncodingForLabel(*charset)) return {e, 0};
  }
  if (const Encoding* e = PrescanEncoding(page)) return {e, 0};
  return {of(Id::kUtf8), 0};
}

}  // namespace sitegauge::htmlx
