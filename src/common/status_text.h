// The standard reason phrases of HTTP status codes, for the tool's status
// lines and for the report's readers alike.
#pragma once

#include <string_view>

namespace sitegauge {

// The standard reason phrase of an HTTP status code, "" for an unknown code.
[[nodiscard]] std::string_view StatusText(int code);

}  // namespace sitegauge
