// Text helpers shared by the packages. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sitegauge {

// Removes leading and trailing Unicode white space (the White_Space property:
// tab, LF, VT, FF, CR, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000) from UTF-8 text. Invalid bytes are kept.
[[nodiscard]] std::string_view TrimSpace(std::string_view s);

// Appends the UTF-8 form of code point cp (at most U+10FFFF; surrogates are
// written as their three bytes, so callers pass only scalar values).
void AppendUtf8(std::uint32_t cp, std::string& out);

// printf into a std::string.
[[nodiscard]] std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ASCII-only lower-casing.
[[nodiscard]] std::string AsciiLower(std::string_view s);
[[nodiscard]] bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

// The value of a hexadecimal digit of either case, or -1 for any other byte.
[[nodiscard]] int HexDigitValue(char c);

}  // namespace sitegauge
