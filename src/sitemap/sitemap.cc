#include "sitemap/sitemap.h"

// Placeholder until the sitemap reader lands.
namespace sitegauge::sitemap {

const Error ErrNotFound{"sitemap not found"};

FetchAllResult FetchAll(std::stop_token, std::string_view, http::Client&, std::string_view) {
  return {{}, ErrNotFound};
}

}  // namespace sitegauge::sitemap
