// Quoting of texts inside messages, in the form of Go's %q verb: double
// quotes, a backslash before `"` and `\`, escapes for control characters,
// non-printable code points (\uXXXX, \UXXXXXXXX) and bytes that are not UTF-8
// (\xNN); printable Unicode (as of Unicode 14) kept as it is.
// A pure function: safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace sitegauge {

[[nodiscard]] std::string Quote(std::string_view s);

}  // namespace sitegauge
