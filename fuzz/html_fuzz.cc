// Anchor extraction over arbitrary bytes, and inside raw-text elements.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/strings.h"
#include "fuzz_check.h"
#include "htmlx/htmlx.h"

using sitegauge::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const auto& href : sitegauge::htmlx::ExtractAnchors(input)) {
    Check(!href.empty(), "no empty href is reported");
    Check(sitegauge::TrimSpace(href) == href, "hrefs are trimmed", href);
  }

  // Content that holds no "</" cannot end a raw-text element, so nothing in it
  // is an anchor, whatever it looks like.
  std::string content(input);
  for (std::size_t i = 0; i + 1 < content.size(); ++i) {
    if (content[i] == '<' && content[i + 1] == '/') content[i + 1] = 'x';
  }
  static constexpr std::string_view kRawText[] = {"script",   "style",    "textarea", "title",
                                                  "xmp",      "iframe",   "noembed",  "noframes",
                                                  "noscript", "plaintext"};
  for (auto element : kRawText) {
    const std::string page = "<" + std::string(element) + ">" + content;
    Check(sitegauge::htmlx::ExtractAnchors(page).empty(),
          "no anchor is reported inside a raw-text element", page);
  }
  return 0;
}
