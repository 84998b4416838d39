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

}  // namespace sitegauge::viewer
