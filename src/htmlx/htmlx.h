// Anchor extraction from HTML pages, over a WHATWG-conformant tokenizer.
// Pure functions: safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sitegauge::htmlx {

// The trimmed, non-empty href values of every anchor start tag of page, in
// document order, duplicates included. Never fails.
[[nodiscard]] std::vector<std::string> ExtractAnchors(std::string_view page);

}  // namespace sitegauge::htmlx
