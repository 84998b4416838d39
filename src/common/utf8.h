// UTF-8 (RFC 3629) checking and encoding. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sitegauge {

// The length of the valid UTF-8 sequence that starts at s[i]: 1 for an ASCII
// byte, 2 to 4 for a multi-byte sequence, and 0 when the bytes there are not
// one (a stray continuation byte, an overlong form, a surrogate, a code point
// above U+10FFFF, or a sequence cut short by the end of s).
[[nodiscard]] std::size_t Utf8SequenceLength(std::string_view s, std::size_t i);

// Appends the UTF-8 form of the code point r, which must be at most U+10FFFF
// and not a surrogate.
void AppendUtf8(std::string* out, char32_t r);

}  // namespace sitegauge
