// Texts of the client's messages: the standard reason phrases, and (from
// common/quote.h) the quoting of a URL in a failure message. Pure functions,
// safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/quote.h"

namespace sitegauge::http {

// The standard reason phrase of an HTTP status code, "" for an unknown code.
[[nodiscard]] std::string_view StatusText(int code);

}  // namespace sitegauge::http
