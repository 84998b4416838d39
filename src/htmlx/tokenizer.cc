#include "htmlx/tokenizer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "common/strings.h"
#include "common/utf8.h"
#include "htmlx/decode.h"
#include "htmlx/entities.h"

namespace sitegauge::htmlx {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// Character classes of the tag states, one bit each. Input preprocessing turns
// CR into LF, so CR counts as white space here.
constexpr std::uint8_t kSpace = 1;        // tab, LF, FF, CR, space
constexpr std::uint8_t kTagNameEnd = 2;   // white space, '/', '>'
constexpr std::uint8_t kAttrNameEnd = 4;  // white space, '/', '>', '='
constexpr std::uint8_t kUnquotedEnd = 8;  // white space, '>'

constexpr auto kCharClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned char c : {'\t', '\n', '\f', '\r', ' '}) {
    t[c] = kSpace | kTagNameEnd | kAttrNameEnd | kUnquotedEnd;
  }
  t['/'] = kTagNameEnd | kAttrNameEnd;
  t['>'] = kTagNameEnd | kAttrNameEnd | kUnquotedEnd;
  t['='] = kAttrNameEnd;
  return t;
}();

bool is(char c, std::uint8_t cls) { return (kCharClass[static_cast<unsigned char>(c)] & cls) != 0; }
bool isSpace(char c) { return is(c, kSpace); }
bool isAlpha(char c) { return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }
// What may follow the name of an end tag that closes raw text.
bool isEndTagNameEnd(char c) { return is(c, kTagNameEnd); }

// The tree builder switches the tokenizer on these start tags; without a tree
// builder the tokenizer does it from the name alone.
enum class RawKind { kText, kScript, kPlaintext };
struct RawTextElement {
  std::string_view name;
  RawKind kind;
};
constexpr RawTextElement kRawTextElements[] = {
    {"title", RawKind::kText},    {"textarea", RawKind::kText},
    {"style", RawKind::kText},    {"xmp", RawKind::kText},
    {"iframe", RawKind::kText},   {"noembed", RawKind::kText},
    {"noframes", RawKind::kText}, {"noscript", RawKind::kText},
    {"script", RawKind::kScript}, {"plaintext", RawKind::kPlaintext},
};

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Reads the numeric reference whose '#' is at raw[hash]; returns the
// position after it.
std::size_t appendNumericReference(std::string_view raw, std::size_t hash, std::string& out) {
  std::size_t i = hash + 1;
  const bool hex = i < raw.size() && (raw[i] == 'x' || raw[i] == 'X');
  if (hex) ++i;
  const std::size_t digits = i;
  std::uint32_t code = 0;
  for (; i < raw.size() && (hex ? IsHexDigit(raw[i]) : isDigit(raw[i])); ++i) {
    const char c = raw[i];
    const std::uint32_t v = HexDigitValue(c);
    // Saturate above the last code point so long digit runs cannot overflow.
    code = code > 0x10FFFF ? code : code * (hex ? 16 : 10) + v;
  }
  if (i == digits) {  // no digits: "&#" or "&#x" stays as written
    out.append(raw.substr(hash - 1, i - hash + 1));
    return i;
  }
  if (i < raw.size() && raw[i] == ';') ++i;
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    out.append(kReplacementCharacter);
  } else if (code >= 0x80 && code <= 0x9F) {
    // A reference to a C1 control means the windows-1252 character.
    AppendUtf8(Windows1252CodePoint(static_cast<unsigned char>(code)), out);
  } else {
    AppendUtf8(code, out);
  }
  return i;
}

// The longest reference name that text starts with, or nullptr. The names
// sharing a prefix are adjacent in the sorted table, so each further character
// narrows the range; the walk stops as soon as no name continues the prefix.
const NamedReference* longestNamedReference(std::string_view text) {
  const auto table = NamedReferences();
  const NamedReference* first = table.data();
  const NamedReference* last = first + table.size();
  const NamedReference* found = nullptr;
  for (std::size_t len = 1; len <= text.size(); ++len) {
    // Every name in [first, last) starts with text[0, len - 1).
    const auto c = static_cast<unsigned char>(text[len - 1]);
    first = std::partition_point(first, last, [&](const NamedReference& r) {
      return r.name.size() < len || static_cast<unsigned char>(r.name[len - 1]) < c;
    });
    last = std::partition_point(first, last, [&](const NamedReference& r) {
      return static_cast<unsigned char>(r.name[len - 1]) == c;
    });
    if (first == last) break;
    if (first->name.size() == len) found = first;
  }
  return found;
}

// Reads the named reference whose first letter is at raw[start]; returns the
// position after what was consumed.
std::size_t appendNamedReference(std::string_view raw, std::size_t start, std::string& out) {
  const NamedReference* found = longestNamedReference(raw.substr(start));
  if (found == nullptr) {  // an ambiguous ampersand: kept with what follows
    out += '&';
    return start;
  }
  const std::size_t end = start + found->name.size();
  // In attribute values a legacy name followed by '=' or an alphanumeric is
  // left alone (so "?a=1&copy=2" survives).
  if (found->name.back() != ';' && end < raw.size() && (raw[end] == '=' || isAlnum(raw[end]))) {
    out.append(raw.substr(start - 1, end - start + 1));
    return end;
  }
  out.append(found->value);
  return end;
}

}  // namespace

void AppendAttributeValue(std::string_view raw, std::string& out) {
  std::size_t i = 0;
  while (i < raw.size()) {
    std::size_t j = i;
    while (j < raw.size() && raw[j] != '&' && raw[j] != '\r' && raw[j] != '\0') ++j;
    out.append(raw.substr(i, j - i));
    if (j == raw.size()) return;
    switch (raw[j]) {
      case '\r':
        out += '\n';
        i = j + 1;
        if (i < raw.size() && raw[i] == '\n') ++i;
        break;
      case '\0':
        out.append(kReplacementCharacter);
        i = j + 1;
        break;
      default:  // '&'
        if (j + 1 < raw.size() && raw[j + 1] == '#') {
          i = appendNumericReference(raw, j + 1, out);
        } else if (j + 1 < raw.size() && isAlnum(raw[j + 1])) {
          i = appendNamedReference(raw, j + 1, out);
        } else {
          out += '&';
          i = j + 1;
        }
        break;
    }
  }
}

std::string DecodeAttributeValue(std::string_view raw) {
  std::string out;
  AppendAttributeValue(raw, out);
  return out;
}

bool Tokenizer::NameIs(std::string_view lowerName) const {
  return EqualsIgnoreAsciiCase(name_, lowerName);
}

bool Tokenizer::IsAppropriateEndTag(std::size_t nameStart) const {
  const std::size_t len = rawTextName_.size();
  return nameStart + len < page_.size() &&
         EqualsIgnoreAsciiCase(page_.substr(nameStart, len), rawTextName_) &&
         isEndTagNameEnd(page_[nameStart + len]);
}

std::size_t Tokenizer::FindRawTextEnd(std::size_t from) const {
  const char* p = page_.data();
  const std::size_t n = page_.size();
  while (from < n) {
    const void* hit = std::memchr(p + from, '<', n - from);
    if (hit == nullptr) return npos;
    const std::size_t lt = static_cast<const char*>(hit) - p;
    if (lt + 1 < n && p[lt + 1] == '/' && IsAppropriateEndTag(lt + 2)) return lt;
    from = lt + 1;
  }
  return npos;
}

// Script data with its escaped ("<!--") and double-escaped ("<!--<script>")
// states: inside an escape, "<script" hides the next "</script" up to the
// matching "</script", and "-->" returns to plain script data.
std::size_t Tokenizer::FindScriptEnd(std::size_t i) const {
  const char* p = page_.data();
  const std::size_t n = page_.size();
  for (;;) {
    if (i >= n) return npos;
    const void* hit = std::memchr(p + i, '<', n - i);
    if (hit == nullptr) return npos;
    const std::size_t lt = static_cast<const char*>(hit) - p;
    i = lt + 1;
    if (i < n && p[i] == '/') {
      if (IsAppropriateEndTag(i + 1)) return lt;
      continue;
    }
    if (!(i + 2 < n && p[i] == '!' && p[i + 1] == '-' && p[i + 2] == '-')) continue;
    i += 3;
    int dashes = 2;  // how many '-' just before i, at most two
    bool doubleEscaped = false;
    for (;;) {
      if (i >= n) return npos;
      const char c = p[i++];
      if (c == '-') {
        if (dashes < 2) ++dashes;
        continue;
      }
      if (c == '>' && dashes == 2) break;  // "-->": back to script data
      dashes = 0;
      if (c != '<' || i >= n) continue;
      if (!doubleEscaped) {
        if (p[i] == '/') {
          if (IsAppropriateEndTag(i + 1)) return i - 1;
          ++i;
        } else if (isAlpha(p[i])) {
          const std::size_t start = i;
          while (i < n && isAlpha(p[i])) ++i;
          if (i < n && isEndTagNameEnd(p[i]) &&
              EqualsIgnoreAsciiCase(page_.substr(start, i - start), "script")) {
            doubleEscaped = true;
            ++i;
          }
        }
      } else if (p[i] == '/') {
        const std::size_t start = ++i;
        while (i < n && isAlpha(p[i])) ++i;
        if (i < n && isEndTagNameEnd(p[i]) &&
            EqualsIgnoreAsciiCase(page_.substr(start, i - start), "script")) {
          doubleEscaped = false;
          ++i;
        }
      }
    }
  }
}

std::size_t Tokenizer::SkipComment(std::size_t body) const {
  const char* p = page_.data();
  const std::size_t n = page_.size();
  // "<!-->" and "<!--->" are complete (empty) comments.
  if (body < n && p[body] == '>') return body + 1;
  if (body + 1 < n && p[body] == '-' && p[body + 1] == '>') return body + 2;
  // Otherwise the first '>' after "--" or "--!" inside the body ends it.
  std::size_t from = body;
  while (from < n) {
    const void* hit = std::memchr(p + from, '>', n - from);
    if (hit == nullptr) return n;
    const std::size_t gt = static_cast<const char*>(hit) - p;
    const std::size_t len = gt - body;
    if (len >= 2 && p[gt - 1] == '-' && p[gt - 2] == '-') return gt + 1;
    if (len >= 3 && p[gt - 1] == '!' && p[gt - 2] == '-' && p[gt - 3] == '-') return gt + 1;
    from = gt + 1;
  }
  return n;
}

AttributeReader::Step AttributeReader::Read(RawAttribute& attribute) {
  const char* p = page_.data();
  const std::size_t n = page_.size();
  std::size_t& i = pos_;
  for (;;) {
    // Before attribute name; also where a quoted value or a stray '/' leads.
    while (i < n && isSpace(p[i])) ++i;
    if (i >= n) return Step::kEndOfInput;
    char c = p[i];
    if (c == '>') {
      ++i;
      return Step::kEnd;
    }
    if (c == '/') {
      if (++i >= n) return Step::kEndOfInput;
      if (p[i] == '>') {
        ++i;
        return Step::kSelfClosingEnd;
      }
      continue;
    }
    // Attribute name: a leading '=' belongs to the name.
    const std::size_t nameStart = i;
    if (c == '=') ++i;
    while (i < n && !is(p[i], kAttrNameEnd)) ++i;
    if (i >= n) return Step::kEndOfInput;
    attribute.name = page_.substr(nameStart, i - nameStart);
    attribute.value = {};
    // After attribute name.
    while (i < n && isSpace(p[i])) ++i;
    if (i >= n) return Step::kEndOfInput;
    if (p[i] != '=') return Step::kAttribute;
    // Before attribute value; a missing value ('>') leaves it empty.
    ++i;
    while (i < n && isSpace(p[i])) ++i;
    if (i >= n) return Step::kEndOfInput;
    c = p[i];
    if (c == '"' || c == '\'') {
      const void* close = std::memchr(p + i + 1, c, n - i - 1);
      if (close == nullptr) return Step::kEndOfInput;
      const std::size_t end = static_cast<const char*>(close) - p;
      attribute.value = page_.substr(i + 1, end - i - 1);
      i = end + 1;
      return Step::kAttribute;
    }
    if (c == '>') return Step::kAttribute;
    const std::size_t valueStart = i;
    while (i < n && !is(p[i], kUnquotedEnd)) ++i;
    if (i >= n) return Step::kEndOfInput;
    attribute.value = page_.substr(valueStart, i - valueStart);
    return Step::kAttribute;
  }
}

bool AttributeReader::Next(RawAttribute& attribute) { return Read(attribute) == Step::kAttribute; }

bool Tokenizer::ScanTag(std::size_t nameStart, TagKind kind) {
  const char* p = page_.data();
  const std::size_t n = page_.size();
  std::size_t i = nameStart;
  while (i < n && !is(p[i], kTagNameEnd)) ++i;
  // Walk the attributes once to find where the tag ends; they are read again
  // only when asked for, so nothing is stored for them.
  AttributeReader reader(page_, i);
  RawAttribute ignored;
  AttributeReader::Step step;
  while ((step = reader.Read(ignored)) == AttributeReader::Step::kAttribute) {
  }
  if (i >= n || step == AttributeReader::Step::kEndOfInput) {
    // A tag cut off by the end of input is dropped.
    pos_ = n;
    mode_ = Mode::kData;
    return false;
  }
  kind_ = kind;
  selfClosing_ = step == AttributeReader::Step::kSelfClosingEnd;
  name_ = page_.substr(nameStart, i - nameStart);
  attributesStart_ = i;
  pos_ = reader.Position();
  return true;
}

void Tokenizer::EnterRawText() {
  // Every raw-text element name has 3 to 9 letters and starts with one of
  // these; most tags are rejected here.
  const char first = static_cast<char>(name_[0] | 0x20);
  if (name_.size() < 3 || name_.size() > 9 ||
      (first != 's' && first != 't' && first != 'x' && first != 'i' && first != 'n' &&
       first != 'p')) {
    return;
  }
  for (const RawTextElement& e : kRawTextElements) {
    if (NameIs(e.name)) {
      rawTextName_ = e.name;
      mode_ = e.kind == RawKind::kScript      ? Mode::kScriptData
              : e.kind == RawKind::kPlaintext ? Mode::kPlaintext
                                              : Mode::kRawText;
      return;
    }
  }
}

bool Tokenizer::Next() {
  const char* p = page_.data();
  const std::size_t n = page_.size();
  for (;;) {
    if (mode_ != Mode::kData) {
      const Mode mode = mode_;
      mode_ = Mode::kData;
      const std::size_t lt = mode == Mode::kPlaintext    ? npos
                             : mode == Mode::kScriptData ? FindScriptEnd(pos_)
                                                         : FindRawTextEnd(pos_);
      if (lt == npos) {
        pos_ = n;
        return false;
      }
      return ScanTag(lt + 2, TagKind::kEnd);
    }
    if (pos_ >= n) return false;
    const void* hit = std::memchr(p + pos_, '<', n - pos_);
    if (hit == nullptr) {
      pos_ = n;
      return false;
    }
    std::size_t i = static_cast<const char*>(hit) - p + 1;
    if (i >= n) {
      pos_ = n;
      return false;
    }
    const char c = p[i];
    if (isAlpha(c)) {
      if (!ScanTag(i, TagKind::kStart)) return false;
      EnterRawText();
      return true;
    }
    if (c == '/') {
      if (++i >= n) {
        pos_ = n;
        return false;
      }
      if (isAlpha(p[i])) return ScanTag(i, TagKind::kEnd);
      if (p[i] == '>') {  // "</>" is dropped
        pos_ = i + 1;
        continue;
      }
      pos_ = SkipToGreaterThan(i);
      continue;
    }
    if (c == '!') {
      if (i + 2 < n && p[i + 1] == '-' && p[i + 2] == '-') {
        pos_ = SkipComment(i + 3);
      } else {
        // Doctypes, CDATA sections (outside foreign content) and other
        // markup declarations all end at the first '>'.
        pos_ = SkipToGreaterThan(i + 1);
      }
      continue;
    }
    if (c == '?') {  // a processing instruction is a bogus comment
      pos_ = SkipToGreaterThan(i);
      continue;
    }
    pos_ = i;  // a lone '<' is text
  }
}

std::size_t Tokenizer::SkipToGreaterThan(std::size_t from) const {
  if (from >= page_.size()) return page_.size();
  const void* hit = std::memchr(page_.data() + from, '>', page_.size() - from);
  return hit == nullptr ? page_.size() : static_cast<const char*>(hit) - page_.data() + 1;
}

}  // namespace sitegauge::htmlx
