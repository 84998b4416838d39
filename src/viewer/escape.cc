#include "viewer/escape.h"

#include <algorithm>

#include "common/strings.h"
#include "common/utf8.h"

namespace sitegauge::viewer {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// U+FFFE and U+FFFF, which XML 1.0 has no way to write.
bool isXmlNoncharacter(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xEF &&
         static_cast<unsigned char>(text[i + 1]) == 0xBF &&
         static_cast<unsigned char>(text[i + 2]) >= 0xBE;
}

// Calls keep(out, c) for each ASCII byte and appends every other valid
// character as it is; bytes that are not UTF-8 and C1 controls become U+FFFD,
// and for XML the two characters it forbids too.
template <bool Xml = false, typename Keep>
void eachCharacter(std::string* out, std::string_view text, Keep keep) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      keep(out, text[i]);
      ++i;
      continue;
    }
    const std::size_t n = Utf8SequenceLength(text, i);
    if (n == 0 || (n == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) ||
        (Xml && n == 3 && isXmlNoncharacter(text, i))) {
      out->append(kReplacement);
      i += n == 0 ? 1 : n;
    } else {
      out->append(text.data() + i, n);
      i += n;
    }
  }
}

bool isControl(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F;
}

void appendHtml(std::string* out, std::string_view text, bool attribute) {
  eachCharacter(out, text, [attribute](std::string* o, char c) {
    switch (c) {
      case '&':
        o->append("&amp;");
        return;
      case '<':
        o->append("&lt;");
        return;
      case '>':
        o->append("&gt;");
        return;
      case '"':
        o->append(attribute ? "&quot;" : "\"");
        return;
      case '\'':
        o->append(attribute ? "&#39;" : "'");
        return;
      case '\t':
      case '\n':
        o->push_back(c);
        return;
      default:
        if (isControl(c)) {
          o->append(kReplacement);
        } else {
          o->push_back(c);
        }
    }
  });
}

void appendXml(std::string* out, std::string_view text, bool attribute) {
  eachCharacter<true>(out, text, [attribute](std::string* o, char c) {
    switch (c) {
      case '&':
        o->append("&amp;");
        return;
      case '<':
        o->append("&lt;");
        return;
      case '>':
        o->append("&gt;");
        return;
      case '"':
        o->append(attribute ? "&quot;" : "\"");
        return;
      case '\'':
        o->append(attribute ? "&apos;" : "'");
        return;
      // An attribute value keeps its line breaks only as references.
      case '\n':
        o->append(attribute ? "&#10;" : "\n");
        return;
      case '\t':
        o->append(attribute ? "&#9;" : "\t");
        return;
      // A parser would read a raw one as a line feed.
      case '\r':
        o->append("&#13;");
        return;
      default:
        // XML 1.0 has no way to write the other controls at all.
        if (isControl(c)) {
          o->append(kReplacement);
        } else {
          o->push_back(c);
        }
    }
  });
}

}  // namespace

void AppendXmlText(std::string* out, std::string_view text) { appendXml(out, text, false); }

void AppendXmlAttribute(std::string* out, std::string_view text) { appendXml(out, text, true); }

void AppendMarkdownText(std::string* out, std::string_view text) {
  eachCharacter(out, text, [](std::string* o, char c) {
    if (isControl(c)) {
      o->append(kReplacement);
      return;
    }
    // Every character that could open markup, a math span ($), an entity
    // (&), raw HTML or an autolink (<), or end a table cell (|).
    if (std::string_view("\\`*_[]<>|~&!$").find(c) != std::string_view::npos) {
      o->push_back('\\');
    }
    o->push_back(c);
  });
}

void AppendMarkdownCode(std::string* out, std::string_view text) {
  // Fenced by one backtick more than the longest run inside, and padded when
  // the text starts or ends with one, so nothing in it can close the span.
  std::size_t longest = 0, run = 0;
  for (const char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  const std::string fence(longest + 1, '`');
  const bool pad = !text.empty() && (text.front() == '`' || text.back() == '`');
  out->append(fence);
  if (pad) out->push_back(' ');
  eachCharacter(out, text, [](std::string* o, char c) {
    if (isControl(c)) {
      o->append(kReplacement);
    } else if (c == '|') {
      // A table takes its cells apart before it reads code spans.
      o->append("\\|");
    } else {
      o->push_back(c);
    }
  });
  if (pad) out->push_back(' ');
  out->append(fence);
}

CsvFieldForm CsvFormOf(std::string_view text) {
  // A spreadsheet runs a cell that starts with one of these as a formula;
  // a leading ' makes it text (OWASP's advice on CSV injection).
  const bool formula =
      !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
  return {.Quoted = formula || text.find_first_of(",\"\r\n") != std::string_view::npos,
          .Formula = formula};
}

void AppendCsvField(std::string* out, std::string_view text) {
  const CsvFieldForm form = CsvFormOf(text);
  if (form.Quoted) out->push_back('"');
  if (form.Formula) out->push_back('\'');
  AppendCsvFieldPiece(out, text);
  if (form.Quoted) out->push_back('"');
}

void AppendCsvFieldPiece(std::string* out, std::string_view text) {
  eachCharacter(out, text, [](std::string* o, char c) {
    if (c == '"') {
      o->append("\"\"");
    } else if (isControl(c) && c != '\r' && c != '\n' && c != '\t') {
      o->append(kReplacement);
    } else {
      o->push_back(c);
    }
  });
}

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

void AppendInPieces(Sink& sink, std::string_view text, Escape escape) {
  std::string& out = sink.Buffer();
  if (text.size() <= kLongText) {
    escape(&out, text);
    return;
  }
  while (!text.empty()) {
    std::size_t n = std::min(text.size(), kLongText);
    while (n < text.size() && n > 1 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    escape(&out, text.substr(0, n));
    sink.Drain();
    text.remove_prefix(n);
  }
}

void AppendTerminalText(Sink& sink, std::string_view text) {
  AppendInPieces(sink, text, AppendTerminalText);
}

}  // namespace sitegauge::viewer
