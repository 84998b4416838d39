// Link extraction over arbitrary bytes, in every kind of declared encoding,
// and inside raw-text elements.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/strings.h"
#include "fuzz_check.h"
#include "htmlx/htmlx.h"

using sitegauge::fuzz::Check;

namespace {

// Whether s is well-formed UTF-8. Written here, apart from the decoders it
// checks.
bool isUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte fixes the length. 0xC0 and 0xC1 could only begin overlong forms, and bytes
    // above 0xF4 only values past U+10FFFF, so both get length 0, as do stray continuation bytes.
    const std::size_t len = b < 0x80                 ? 1
                            : b >= 0xC2 && b <= 0xDF ? 2
                            : b >= 0xE0 && b <= 0xEF ? 3
                            : b >= 0xF0 && b <= 0xF4 ? 4
                                                     : 0;
    if (len == 0 || i + len > s.size()) return false;
    // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
    // and 4. For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
    std::uint32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // The lead byte alone cannot rule these out: E0 80 80 is overlong, ED A0 80 is a surrogate,
    // and F4 90 80 80 is 0x110000.
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// One Content-Type per decoder kind; the first input byte picks one.
constexpr std::string_view kContentTypes[] = {
    "text/html",  // the prescan decides
    "text/html; charset=utf-8",
    "text/html; charset=iso-8859-1",
    "text/html; charset=x-user-defined",
    "text/html; charset=iso-2022-kr",
    "text/html; charset=koi8-r",
    "text/html; charset=shift_jis",
    "text/html; charset=iso-2022-jp",
    "text/html; charset=gb18030",
    "text/html; charset=utf-16le",
    "text/html; charset=utf-16be",
};

constexpr std::string_view kDocument = "http://site/dir/page";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto anchors = sitegauge::htmlx::ExtractAnchors(input);
  for (const auto& href : anchors) {
    Check(!href.empty(), "no empty href is reported");
    Check(sitegauge::TrimSpace(href) == href, "hrefs are trimmed", href);
  }

  // The first byte is spent on choosing the encoding, so there must be one. With 11 entries, byte
  // 13 picks index 2; reordering the table changes what saved inputs exercise.
  if (!input.empty()) {
    const std::string_view contentType =
        kContentTypes[static_cast<unsigned char>(input[0]) % std::size(kContentTypes)];
    const std::string_view page = input.substr(1);
    const auto links = sitegauge::htmlx::ExtractLinks(page, kDocument, contentType);
    Check(links.Base == kDocument || links.Base.starts_with("http://") ||
              links.Base.starts_with("https://"),
          "the base is the document's URL or an http(s) URL", links.Base);
    // A UTF-16 byte order mark wins over the header.
    const bool utf16Bom = page.starts_with("\xFF\xFE") || page.starts_with("\xFE\xFF");
    // Compares two entry points on the same bytes, which holds only while the page really is read
    // as UTF-8.
    if (contentType.ends_with("utf-8") && !utf16Bom) {
      Check(links.Hrefs == sitegauge::htmlx::ExtractAnchors(page),
            "a UTF-8 page gives the hrefs of ExtractAnchors");
    }
    // Valid output is demanded only where the header names another encoding. Plain text/html
    // leaves the choice to the page, and a UTF-8 byte order mark also exempts it.
    const bool decoded = !contentType.ends_with("utf-8") && contentType != "text/html" &&
                         !page.starts_with("\xEF\xBB\xBF");
    for (const auto& href : links.Hrefs) {
      Check(!href.empty(), "no empty href is reported");
      Check(sitegauge::TrimSpace(href) == href, "hrefs are trimmed", href);
      if (decoded) Check(isUtf8(href), "a decoded page gives UTF-8 hrefs", href);
    }
  }

  // Content that holds no "</" cannot end a raw-text element, so nothing in it
  // is an anchor, whatever it looks like.
  std::string content(input);
  // Turns "</a>" into "<xa>", keeping the length and every other byte. Writing the bound as i + 1
  // avoids wrapping below zero on empty content.
  for (std::size_t i = 0; i + 1 < content.size(); ++i) {
    if (content[i] == '<' && content[i + 1] == '/') content[i + 1] = 'x';
  }
  static constexpr std::string_view kRawText[] = {"script",   "style",    "textarea", "title",
                                                  "xmp",      "iframe",   "noembed",  "noframes",
                                                  "noscript", "plaintext"};
  for (auto element : kRawText) {
    // The opening tag comes first and is never closed, so the whole input lies inside the element,
    // including any complete anchor tags it holds.
    const std::string page = "<" + std::string(element) + ">" + content;
    Check(sitegauge::htmlx::ExtractAnchors(page).empty(),
          "no anchor is reported inside a raw-text element", page);
  }
  return 0;
}
