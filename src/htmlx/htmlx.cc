#include "htmlx/htmlx.h"

// Placeholder until the tokenizer lands.
namespace sitegauge::htmlx {

std::vector<std::string> ExtractAnchors(std::string_view) { return {}; }

}  // namespace sitegauge::htmlx
