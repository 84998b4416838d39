#include "urlutil/url.h"

// Placeholder until the parser lands.
namespace sitegauge::urlutil {

ParseResult Parse(std::string_view text) {
  return {{}, Error{"parse \"" + std::string(text) + "\": not implemented"}};
}
Url ResolveReference(const Url&, const Url& ref) { return ref; }
std::string String(const Url&) { return {}; }
std::string Redacted(const Url&) { return {}; }
std::string_view Hostname(const Url& u) { return u.Host; }
std::string_view Port(const Url&) { return {}; }

}  // namespace sitegauge::urlutil
