// Link extraction from HTML pages, over a WHATWG-conformant tokenizer.
// Pure functions: safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sitegauge::htmlx {

// The trimmed, non-empty href values of every anchor start tag of page, in
// document order, duplicates included. Never fails.
[[nodiscard]] std::vector<std::string> ExtractAnchors(std::string_view page);

struct PageLinks {
  // The URL the hrefs resolve against: the first base element's href,
  // resolved against the document's URL, when that gives an http or https
  // URL; otherwise the document's URL.
  std::string Base;
  // As ExtractAnchors gives them, in UTF-8.
  std::vector<std::string> Hrefs;
};

// The links of a page fetched from documentUrl, decoded from the encoding
// that the page and contentType (its Content-Type value) declare. A page that
// declares none, or UTF-8, is read byte for byte as ExtractAnchors reads it.
// Never fails.
[[nodiscard]] PageLinks ExtractLinks(std::string_view page, std::string_view documentUrl,
                                     std::string_view contentType);

}  // namespace sitegauge::htmlx
