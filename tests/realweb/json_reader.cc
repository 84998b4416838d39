/*
 * Parses one JSON text into a tree of JsonValue by recursive descent. The parsing steps share a
 * single cursor: each begins at the byte it has to read and leaves the cursor just past what it
 * accepted. A step that meets bad input stores a message and returns false, which its callers pass
 * straight up until Document adds the byte offset. The cursor is never moved back, so that offset
 * is where reading stopped.
 */
#include "realweb/json_reader.h"

#include <cstdint>
#include <cstdlib>

namespace sitegauge::realweb {

namespace {

// Good for one parse, since neither the cursor nor the error is reset. It holds only a view, so
// the text must outlive it.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // After a failure the returned Value may hold whatever was read up to that point, so callers
  // must look at Error first.
  JsonParse Document() {
    JsonParse out;
    if (!Value(out.Value, 0)) {
      out.Error = error_ + " at byte " + std::to_string(at_);
      return out;
    }
    // White space may follow the document, such as a final newline, but nothing else: "{} {}"
    // fails at byte 3.
    SkipSpace();
    if (at_ != text_.size()) out.Error = "text after the document at byte " + std::to_string(at_);
    return out;
  }

 private:
  // Bounds the recursion, so deep input gives an error instead of exhausting the stack. The root
  // has depth 0, so 65 nested arrays are accepted, and a value inside the innermost one is
  // refused.
  static constexpr int kMaxDepth = 64;

  void SkipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }

  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // substr stops at the end of the text, so a cut-off "tru" compares unequal. Letters after the
  // word, as in "truex", are left for the caller to refuse.
  bool Literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return Fail("bad literal");
    at_ += word.size();
    return true;
  }

  // The first byte after white space settles the kind. The caller must pass a fresh v, because the
  // steps below add to it and do not clear it.
  bool Value(JsonValue& v, int depth) {
    if (depth > kMaxDepth) return Fail("nested too deeply");
    SkipSpace();
    if (at_ >= text_.size()) return Fail("unexpected end");
    const char c = text_[at_];
    if (c == '{') return ObjectValue(v, depth);
    if (c == '[') return ArrayValue(v, depth);
    if (c == '"') {
      v.Type = JsonValue::Kind::kString;
      return StringValue(v.String);
    }
    if (c == 't' || c == 'f') {
      v.Type = JsonValue::Kind::kBool;
      v.Bool = c == 't';
      return Literal(v.Bool ? "true" : "false");
    }
    // Sets no Type: a fresh JsonValue is null already.
    if (c == 'n') return Literal("null");
    if (c == '-' || (c >= '0' && c <= '9')) return NumberValue(v);
    return Fail(std::string("unexpected character '") + c + "'");
  }

  bool ObjectValue(JsonValue& v, int depth) {
    v.Type = JsonValue::Kind::kObject;
    ++at_;
    SkipSpace();
    // The empty object is handled here because the loop demands a member after each comma, which
    // is also how {"a": 1,} is refused.
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      return true;
    }
    while (true) {
      SkipSpace();
      std::pair<std::string, JsonValue> member;
      if (at_ >= text_.size() || text_[at_] != '"') return Fail("expected a member name");
      if (!StringValue(member.first)) return false;
      SkipSpace();
      if (at_ >= text_.size() || text_[at_] != ':') return Fail("expected ':'");
      ++at_;
      if (!Value(member.second, depth + 1)) return false;
      // A repeated name is kept as a further member, not merged.
      v.Object.push_back(std::move(member));
      SkipSpace();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == '}') {
        ++at_;
        return true;
      }
      return Fail("expected ',' or '}'");
    }
  }

  bool ArrayValue(JsonValue& v, int depth) {
    v.Type = JsonValue::Kind::kArray;
    ++at_;
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      return true;
    }
    while (true) {
      JsonValue element;
      if (!Value(element, depth + 1)) return false;
      v.Array.push_back(std::move(element));
      SkipSpace();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == ']') {
        ++at_;
        return true;
      }
      return Fail("expected ',' or ']'");
    }
  }

  bool Digits() {
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > start;
  }

  // Checks the JSON grammar by hand first, because strtod also takes forms that JSON forbids, such
  // as hexadecimal and "inf".
  bool NumberValue(JsonValue& v) {
    v.Type = JsonValue::Kind::kNumber;
    const std::size_t start = at_;
    if (text_[at_] == '-') ++at_;
    const std::size_t intStart = at_;
    if (!Digits()) return Fail("bad number");
    // "01" has a run of two digits and fails; "0" and "0.5" have a run of one and pass.
    if (text_[intStart] == '0' && at_ - intStart > 1) return Fail("leading zero");
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (!Digits()) return Fail("bad fraction");
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!Digits()) return Fail("bad exponent");
    }
    // strtod needs a terminating null, which a view into the text does not give.
    const std::string number(text_.substr(start, at_ - start));
    v.Number = std::strtod(number.c_str(), nullptr);
    return true;
  }

  bool Hex4(std::uint32_t& out) {
    if (at_ + 4 > text_.size()) return Fail("short \\u escape");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      out <<= 4;
      if (c >= '0' && c <= '9') {
        out |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        out |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        out |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return Fail("bad \\u escape");
      }
    }
    return true;
  }

  // Apart from common/utf8.h on purpose, as the whole reader is.
  static void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      // U+2028 takes this branch and becomes E2 80 A8.
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Appends the decoded text to out. Bytes from 0x80 up are copied as they stand, with no check
  // that they form valid UTF-8.
  bool StringValue(std::string& out) {
    ++at_;  // the opening quote
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      // Without the cast, a platform with signed char would take each byte of a non-ASCII
      // character for a control character.
      if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      // A text that ends in a backslash leaves the loop and is reported as unterminated.
      if (at_ >= text_.size()) break;
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!Hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00) {
            std::uint32_t low = 0;
            if (text_.substr(at_, 2) != "\\u") return Fail("lone surrogate");
            at_ += 2;
            if (!Hex4(low)) return false;
            if (low < 0xDC00 || low >= 0xE000) return Fail("lone surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            return Fail("lone surrogate");
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          return Fail("bad escape");
      }
    }
    return Fail("unterminated string");
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string error_;
};

}  // namespace

// With duplicate names the first one wins. The pointer leads into this value, so it is good only
// while the value lives unchanged.
const JsonValue* JsonValue::Find(std::string_view key) const {
  for (const auto& [name, value] : Object) {
    if (name == key) return &value;
  }
  return nullptr;
}

// The result owns copies of its strings, so the text may go once this returns.
JsonParse ParseJson(std::string_view text) { return Reader(text).Document(); }

}  // namespace sitegauge::realweb
