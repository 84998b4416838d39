/*
 * Turns a series of calls into indented JSON appended to one string. Before a key or value goes
 * out, the state of the innermost open container decides whether a comma and a line break are due;
 * a value straight after its key gets neither. The stack of open containers also gives the
 * indentation and the closing bracket. String text is copied in runs, broken where something must
 * be escaped or replaced.
 */
#include "common/json_writer.h"

#include <array>
#include <charconv>

#include "common/scan.h"
#include "common/strings.h"
#include "common/utf8.h"

namespace sitegauge {
namespace {

enum ByteClass : std::uint8_t { kPlain, kEscape, kNonAscii };

constexpr std::array<std::uint8_t, 256> makeByteClasses() {
  // Value initialization makes each entry 0, which is kPlain, so just the exceptions are set
  // below.
  std::array<std::uint8_t, 256> classes{};
  for (int b = 0; b < 0x20; ++b) classes[b] = kEscape;
  for (int b = 0x80; b < 0x100; ++b) classes[b] = kNonAscii;
  classes['"'] = classes['\\'] = classes['<'] = classes['>'] = classes['&'] = kEscape;
  return classes;
}

constexpr std::array<std::uint8_t, 256> kByteClasses = makeByteClasses();

void appendAsciiEscape(std::string* out, unsigned char c) {
  char two[2] = {'\\', 0};
  switch (c) {
    case '"':
      two[1] = '"';
      break;
    case '\\':
      two[1] = '\\';
      break;
    case '\b':
      two[1] = 'b';
      break;
    case '\f':
      two[1] = 'f';
      break;
    case '\n':
      two[1] = 'n';
      break;
    case '\r':
      two[1] = 'r';
      break;
    case '\t':
      two[1] = 't';
      break;
    default: {
      const char six[6] = {'\\', 'u', '0', '0', kLowerHexDigits[c >> 4], kLowerHexDigits[c & 0xF]};
      out->append(six, 6);
      return;
    }
  }
  out->append(two, 2);
}

// The position of the first byte at or after i that is not copied as it is.
std::size_t skipPlain(std::string_view s, std::size_t i) {
  return scan::WrittenTextEnd(s.data(), i, s.size());
}

// ",\n" and the blanks of the deepest indentation written in one append.
constexpr std::size_t kMaxIndent = 64;
constexpr char kBreak[] = ",\n                                                                ";
static_assert(sizeof kBreak == 2 + kMaxIndent + 1);

}  // namespace

void AppendJsonString(std::string* out, std::string_view s) {
  out->push_back('"');
  // Bytes before runStart are dealt with; those from runStart up to i are accepted but not yet
  // copied.
  std::size_t runStart = 0;
  std::size_t i = 0;
  while ((i = skipPlain(s, i)) < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (kByteClasses[c] == kNonAscii) {
      const std::size_t n = DecodeRune(s.substr(i)).Width;
      // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
      const bool separator = n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                             (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8;
      // A valid sequence joins the pending run: i moves past it while runStart stays, so mixed
      // text still goes out in one append.
      if (n != 0 && !separator) {
        i += n;
        continue;
      }
      out->append(s.data() + runStart, i - runStart);
      if (separator) {
        out->append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029", 6);
        i += 3;
      } else {
        out->append("\\ufffd", 6);
        // Decoding resumes at the very next byte, which may itself start a valid sequence or need
        // escaping.
        ++i;
      }
      runStart = i;
      continue;
    }
    out->append(s.data() + runStart, i - runStart);
    appendAsciiEscape(out, c);
    runStart = ++i;
  }
  out->append(s.data() + runStart, s.size() - runStart);
  out->push_back('"');
}

void JsonWriter::Break(bool comma, std::size_t depth) {
  const std::size_t indent = 2 * depth;
  if (indent <= kMaxIndent) {
    // At depth 2 with a comma this appends 6 bytes from the start of kBreak; without one, 5 bytes
    // from its newline.
    out_->append(kBreak + (comma ? 0 : 1), indent + (comma ? 2 : 1));
    return;
  }
  if (comma) out_->push_back(',');
  out_->push_back('\n');
  out_->append(indent, ' ');
}

void JsonWriter::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  Break(level.HasEntries, levels_.size());
  level.HasEntries = true;
}

// A pending key is not part of the copy, so a writer made from it starts with a separator, not a
// bare value.
JsonWriter::Place JsonWriter::Here() const {
  Place p;
  p.levels_ = levels_;
  return p;
}

void JsonWriter::Open(char close) {
  BeforeValue();
  out_->push_back(close == '}' ? '{' : '[');
  levels_.push_back({close, false});
}

void JsonWriter::End() {
  const Level level = levels_.back();
  levels_.pop_back();
  // The level is popped first, so the bracket lines up with the container's opening line; an empty
  // container closes on the same line.
  if (level.HasEntries) Break(false, levels_.size());
  out_->push_back(level.Close);
}

void JsonWriter::Key(std::string_view key) {
  BeforeValue();
  AppendJsonString(out_, key);
  out_->append(": ", 2);
  afterKey_ = true;
}

void JsonWriter::Int(std::int64_t v) {
  BeforeValue();
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room and ec needs no check.
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_->append(buf, static_cast<std::size_t>(end - buf));
}

}  // namespace sitegauge
