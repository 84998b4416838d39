// Texts of the client's messages: quoting a URL for a failure message and the
// standard reason phrases. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace sitegauge::http {

// s in double quotes, with a backslash before `"` and `\`, C escapes for
// \a \b \f \n \r \t \v, \xNN for other control bytes and invalid UTF-8, and
// \uNNNN for code points that are not printable (C1 controls, format
// characters, spaces other than U+0020, private use).
[[nodiscard]] std::string Quote(std::string_view s);

// The standard reason phrase of an HTTP status code, "" for an unknown code.
[[nodiscard]] std::string_view StatusText(int code);

}  // namespace sitegauge::http
