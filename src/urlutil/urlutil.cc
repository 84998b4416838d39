#include "urlutil/urlutil.h"

// Placeholder until the link rules land.
namespace sitegauge::urlutil {

Normalized Normalize(std::string_view, std::string_view) { return {}; }
bool SameHost(std::string_view, std::string_view) { return false; }
std::string Origin(std::string_view raw) { return std::string(raw); }

}  // namespace sitegauge::urlutil
