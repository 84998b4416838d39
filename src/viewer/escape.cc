/*
 * Copies a text into the output one character at a time, swapping whatever would have a meaning of
 * its own in HTML or on a terminal. Both loops ask Utf8SequenceLength for the length of a
 * non-ASCII sequence and treat 0 as a byte that is not UTF-8. Text and attribute values share one
 * HTML loop and differ only in how quotes come out.
 */
#include "viewer/escape.h"

#include "common/strings.h"
#include "common/utf8.h"

namespace sitegauge::viewer {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void appendHtml(std::string* out, std::string_view text, bool attribute) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) {
      const std::size_t n = Utf8SequenceLength(text, i);
      // U+0080..U+009F (C2 80..C2 9F) are controls too.
      if (n == 0 || (n == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
        out->append(kReplacement);
        // A malformed byte is passed alone, so the bytes after it are read afresh: FF and a space
        // give one replacement and the space.
        i += n == 0 ? 1 : n;
      } else {
        out->append(text.data() + i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '&':
        out->append("&amp;");
        break;
      case '<':
        out->append("&lt;");
        break;
      case '>':
        out->append("&gt;");
        break;
      case '"':
        out->append(attribute ? "&quot;" : "\"");
        break;
      case '\'':
        out->append(attribute ? "&#39;" : "'");
        break;
      case '\t':
      case '\n':
        out->push_back(c);
        break;
      default:
        if (b < 0x20 || b == 0x7F) {
          out->append(kReplacement);
        } else {
          out->push_back(c);
        }
    }
    ++i;
  }
}

}  // namespace

void AppendHtmlText(std::string* out, std::string_view text) { appendHtml(out, text, false); }

void AppendHtmlAttribute(std::string* out, std::string_view text) { appendHtml(out, text, true); }

// substr clamps to the URL's length, so a short or empty one just compares unequal.
bool IsWebUrl(std::string_view url) {
  return EqualsIgnoreAsciiCase(url.substr(0, 7), "http://") ||
         EqualsIgnoreAsciiCase(url.substr(0, 8), "https://");
}

void AppendTerminalText(std::string* out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F) {
      out->push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const std::size_t n = b >= 0x80 ? Utf8SequenceLength(text, i) : 0;
    if (n == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      const auto c1 = static_cast<unsigned char>(text[i + 1]);
      const char escape[6] = {
          '\\', 'u', '0', '0', kLowerHexDigits[c1 >> 4], kLowerHexDigits[c1 & 0xF]};
      out->append(escape, 6);
      i += 2;
    } else if (n > 0) {
      out->append(text.data() + i, n);
      i += n;
    } else {
      // Reached by C0 controls, DEL and malformed bytes; ESC, 1b, splits into 1 and b and becomes
      // \x1b.
      const char escape[4] = {'\\', 'x', kLowerHexDigits[b >> 4], kLowerHexDigits[b & 0xF]};
      out->append(escape, 4);
      ++i;
    }
  }
}

}  // namespace sitegauge::viewer
