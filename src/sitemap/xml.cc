#include "sitemap/xml.h"

#include <expat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "common/strings.h"
#include "common/utf8.h"

namespace sitegauge::sitemap {
namespace {

// Bytes handed to expat per call: bounds its copy of the input.
constexpr std::size_t kParseChunk = 64 * 1024;

struct ParserDeleter {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ParserPtr = std::unique_ptr<XML_ParserStruct, ParserDeleter>;

// A parser that reads UTF-8 whatever the input claims, and never reads a DTD.
// Without namespace processing, so that an unbound prefix is no error.
ParserPtr newParser() {
  ParserPtr parser(XML_ParserCreate("UTF-8"));
  if (parser != nullptr) XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  return parser;
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether s is valid UTF-8 holding only characters that XML 1.0 allows. Expat
// judges everything from the root on; this serves the markup before it.
bool allXmlChars(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      if (b0 < 0x20 && b0 != '\t' && b0 != '\n' && b0 != '\r') return false;
      ++i;
      continue;
    }
    const Rune r = DecodeRune(s.substr(i));
    if (r.Width == 0 || r.Value == 0xFFFE || r.Value == 0xFFFF) return false;
    i += r.Width;
  }
  return true;
}

// The local name of a qualified name: what follows the colon of "prefix:local".
std::string_view localName(std::string_view name) {
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size() ||
      name.find(':', colon + 1) != std::string_view::npos) {
    return name;
  }
  return name.substr(colon + 1);
}

std::string expatError(XML_Parser parser, std::size_t base) {
  return Format("%s at byte %llu", XML_ErrorString(XML_GetErrorCode(parser)),
                static_cast<unsigned long long>(base + XML_GetCurrentByteIndex(parser)));
}

// Text outside the root is passed over, but must still be well-formed as
// character data (allowed characters, known references). One expat parser
// judges every piece as the content of a stand-in element; the empty comment
// fed after each piece ends any reference left open in it.
class PrologTextChecker {
 public:
  std::optional<Error> Check(std::string_view text, std::size_t offset) {
    if (std::all_of(text.begin(), text.end(), isXmlSpace)) return std::nullopt;
    if (parser_ == nullptr) {
      parser_ = newParser();
      if (parser_ == nullptr) return Error{"out of memory"};
      if (!Feed("<x>")) return Failure(offset);
    }
    if (!Feed(text) || !Feed("<!---->")) return Failure(offset);
    return std::nullopt;
  }

 private:
  bool Feed(std::string_view s) {
    return XML_Parse(parser_.get(), s.data(), static_cast<int>(s.size()), XML_FALSE) ==
           XML_STATUS_OK;
  }
  Error Failure(std::size_t offset) const {
    return Error{Format("%s in text before the root element at byte %llu",
                        XML_ErrorString(XML_GetErrorCode(parser_.get())),
                        static_cast<unsigned long long>(offset))};
  }

  ParserPtr parser_;
};

// Checks the pseudo-attributes of an XML declaration (what follows "<?xml").
std::optional<Error> checkXmlDeclaration(std::string_view body) {
  std::size_t pos = 0;
  auto skipSpace = [&] {
    while (pos < body.size() && isXmlSpace(body[pos])) ++pos;
  };
  for (;;) {
    skipSpace();
    if (pos == body.size()) return std::nullopt;
    const std::size_t nameStart = pos;
    while (pos < body.size() && !isXmlSpace(body[pos]) && body[pos] != '=') ++pos;
    const std::string_view name = body.substr(nameStart, pos - nameStart);
    skipSpace();
    if (pos == body.size() || body[pos] != '=') return Error{"malformed XML declaration"};
    ++pos;
    skipSpace();
    if (pos == body.size() || (body[pos] != '"' && body[pos] != '\'')) {
      return Error{"malformed XML declaration"};
    }
    const char quote = body[pos++];
    const std::size_t end = body.find(quote, pos);
    if (end == std::string_view::npos) return Error{"malformed XML declaration"};
    const std::string_view value = body.substr(pos, end - pos);
    pos = end + 1;
    if (name == "version" && value != "1.0") {
      return Error{"unsupported XML version \"" + std::string(value) + "\""};
    }
    if (name == "encoding" && !EqualsIgnoreAsciiCase(value, "utf-8")) {
      return Error{"unsupported document encoding \"" + std::string(value) + "\""};
    }
  }
}

struct PrologEnd {
  std::size_t Root = 0;  // offset of the root element's '<'
  std::optional<Error> Err;
};

// Skips everything before the root element: text, comments, processing
// instructions (checking an XML declaration among them) and a document type
// declaration, whose internal subset is stepped over, never interpreted.
PrologEnd skipProlog(std::string_view data) {
  std::size_t pos = 0;
  PrologTextChecker textChecker;
  for (;;) {
    const std::size_t lt = data.find('<', pos);
    const std::string_view text =
        data.substr(pos, (lt == std::string_view::npos ? data.size() : lt) - pos);
    if (auto err = textChecker.Check(text, pos)) return {.Root = 0, .Err = std::move(err)};
    if (lt == std::string_view::npos) return {.Root = 0, .Err = Error{"no root element"}};
    const std::string_view rest = data.substr(lt);
    if (rest.starts_with("<?")) {
      const std::size_t end = data.find("?>", lt + 2);
      if (end == std::string_view::npos) {
        return {.Root = 0, .Err = Error{"unterminated processing instruction"}};
      }
      const std::string_view body = data.substr(lt + 2, end - lt - 2);
      if (!allXmlChars(body)) {
        return {.Root = 0, .Err = Error{"character not allowed in a processing instruction"}};
      }
      const std::size_t targetEnd =
          std::find_if(body.begin(), body.end(), isXmlSpace) - body.begin();
      if (targetEnd == 0) return {.Root = 0, .Err = Error{"processing instruction without target"}};
      if (body.substr(0, targetEnd) == "xml") {
        if (auto err = checkXmlDeclaration(body.substr(targetEnd))) {
          return {.Root = 0, .Err = std::move(err)};
        }
      }
      pos = end + 2;
    } else if (rest.starts_with("<!--")) {
      const std::size_t end = data.find("-->", lt + 4);
      if (end == std::string_view::npos) return {.Root = 0, .Err = Error{"unterminated comment"}};
      const std::string_view body = data.substr(lt + 4, end - lt - 4);
      // "--" may not occur inside, nor may the comment end in "--->".
      if (body.find("--") != std::string_view::npos || body.ends_with('-')) {
        return {.Root = 0, .Err = Error{"\"--\" inside a comment"}};
      }
      if (!allXmlChars(body)) {
        return {.Root = 0, .Err = Error{"character not allowed in a comment"}};
      }
      pos = end + 3;
    } else if (rest.starts_with("<!")) {
      // A declaration: up to its matching '>', stepping over quoted literals,
      // nested markup declarations, comments and processing instructions.
      std::size_t i = lt + 2;
      int open = 1;
      char quote = 0;
      while (i < data.size() && open > 0) {
        const std::string_view at = data.substr(i);
        if (quote != 0) {
          if (data[i] == quote) quote = 0;
          ++i;
        } else if (at.starts_with("<!--") || at.starts_with("<?")) {
          const std::size_t end = at[1] == '!' ? data.find("-->", i + 4) : data.find("?>", i + 2);
          i = end == std::string_view::npos ? data.size() : end + (at[1] == '!' ? 3 : 2);
        } else {
          const char c = data[i++];
          if (c == '"' || c == '\'') quote = c;
          if (c == '<') ++open;
          if (c == '>') --open;
        }
      }
      if (open > 0) return {.Root = 0, .Err = Error{"unterminated declaration"}};
      if (!allXmlChars(data.substr(lt, i - lt))) {
        return {.Root = 0, .Err = Error{"character not allowed in a declaration"}};
      }
      pos = i;
    } else if (rest.starts_with("</")) {
      return {.Root = 0, .Err = Error{"end tag before the root element"}};
    } else {
      return {.Root = lt, .Err = std::nullopt};
    }
  }
}

enum class EntryKind { kNone, kUrl, kSitemap };

// Element depths, the root being 1.
constexpr int kEntryDepth = 2;
constexpr int kLocDepth = 3;

// What the handlers keep while expat reads the document.
struct DecodeState {
  XML_Parser Parser = nullptr;
  DecodedDocument* Out = nullptr;
  int Depth = 0;
  EntryKind Entry = EntryKind::kNone;
  std::string EntryLoc;
  bool InLoc = false;
  std::string LocText;
  bool RootClosed = false;
};

void onStart(void* userData, const XML_Char* name, const XML_Char** /*atts*/) {
  auto& s = *static_cast<DecodeState*>(userData);
  ++s.Depth;
  if (s.Depth == kEntryDepth) {
    const std::string_view local = localName(name);
    s.Entry = local == "url"       ? EntryKind::kUrl
              : local == "sitemap" ? EntryKind::kSitemap
                                   : EntryKind::kNone;
    s.EntryLoc.clear();
  } else if (s.Depth == kLocDepth && s.Entry != EntryKind::kNone && localName(name) == "loc") {
    s.InLoc = true;
    s.LocText.clear();
  }
}

void onEnd(void* userData, const XML_Char* /*name*/) {
  auto& s = *static_cast<DecodeState*>(userData);
  if (s.Depth == kLocDepth && s.InLoc) {
    s.EntryLoc = std::move(s.LocText);
    s.LocText.clear();
    s.InLoc = false;
  } else if (s.Depth == kEntryDepth && s.Entry != EntryKind::kNone) {
    if (s.Entry == EntryKind::kUrl) {
      s.Out->Pages.URLs.push_back({.Loc = std::move(s.EntryLoc)});
    } else {
      s.Out->Index.Sitemaps.push_back({.Loc = std::move(s.EntryLoc)});
    }
    s.EntryLoc.clear();
    s.Entry = EntryKind::kNone;
  } else if (s.Depth == 1) {
    // Whatever follows the root is not read, junk included.
    s.RootClosed = true;
    XML_StopParser(s.Parser, XML_FALSE);
  }
  --s.Depth;
}

void onText(void* userData, const XML_Char* text, int len) {
  auto& s = *static_cast<DecodeState*>(userData);
  if (s.InLoc && s.Depth == kLocDepth) s.LocText.append(text, static_cast<std::size_t>(len));
}

}  // namespace

DecodedDocument DecodeSitemapDocument(std::string_view data) {
  DecodedDocument doc;
  auto fail = [&doc](std::string message) {
    doc.Pages.URLs.clear();
    doc.Index.Sitemaps.clear();
    doc.Err = Error{std::move(message)};
    return std::move(doc);
  };
  auto [root, prologErr] = skipProlog(data);
  if (prologErr) return fail(std::move(prologErr->Message));

  // Expat reads from the root on and so never sees a DTD: only the predefined
  // entities and character references exist, and no entity can expand.
  ParserPtr parser = newParser();
  if (parser == nullptr) return fail("out of memory");
  DecodeState state;
  state.Parser = parser.get();
  state.Out = &doc;
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onText);

  for (std::size_t pos = root; pos < data.size() && !state.RootClosed;) {
    const std::size_t len = std::min(kParseChunk, data.size() - pos);
    const bool last = pos + len == data.size();
    const XML_Status status = XML_Parse(parser.get(), data.data() + pos, static_cast<int>(len),
                                        last ? XML_TRUE : XML_FALSE);
    if (state.RootClosed) break;
    if (status != XML_STATUS_OK) return fail(expatError(parser.get(), root));
    pos += len;
  }
  if (!state.RootClosed) return fail("document ends before the root element's end tag");
  return doc;
}

}  // namespace sitegauge::sitemap
