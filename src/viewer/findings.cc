/*
 * Sorts a status code into its chart class and cuts the authority out of a URL, both without
 * copying text or keeping state.
 */
#include "viewer/findings.h"

#include <algorithm>
#include <cstring>

namespace sitegauge::viewer {
StatusClass ClassOf(std::int64_t statusCode) {
  if (statusCode == 0) return StatusClass::kNoResponse;
  if (statusCode >= 200 && statusCode <= 299) return StatusClass::kSuccess;
  if (statusCode >= 300 && statusCode <= 399) return StatusClass::kRedirect;
  if (statusCode >= 400 && statusCode <= 499) return StatusClass::kClientError;
  if (statusCode >= 500 && statusCode <= 599) return StatusClass::kServerError;
  return StatusClass::kOther;
}

std::string_view AuthorityOf(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const std::size_t at = rest.rfind('@');
  return at == std::string_view::npos ? rest : rest.substr(at + 1);
}

}  // namespace sitegauge::viewer
