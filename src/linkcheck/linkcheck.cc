#include "linkcheck/linkcheck.h"

// Placeholder until the link checker lands.
namespace sitegauge::linkcheck {

Results Check(std::stop_token, const std::vector<std::string_view>&, int, http::Client&,
              std::string_view, const ProgressCallback&) {
  return {};
}

}  // namespace sitegauge::linkcheck
