// Text helpers shared by the packages. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sitegauge {

// Removes leading and trailing Unicode white space (the White_Space property:
// tab, LF, VT, FF, CR, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000) from UTF-8 text. Invalid bytes are kept.
[[nodiscard]] std::string_view TrimSpace(std::string_view s);

// printf into a std::string.
[[nodiscard]] std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ASCII-only case: other bytes, UTF-8 included, stand for themselves. Inline:
// the tokenizer and the URL normaliser compare names with them per byte.
[[nodiscard]] constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}
[[nodiscard]] std::string AsciiLower(std::string_view s);
// Appends s lower-cased.
void AppendAsciiLower(std::string& out, std::string_view s);
[[nodiscard]] inline bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// The value of a hexadecimal digit of either case, or -1 for any other byte.
[[nodiscard]] constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
[[nodiscard]] constexpr bool IsHexDigit(char c) { return HexDigitValue(c) >= 0; }
// Digits by value, for writing escapes: upper case for percent-encoding
// (RFC 3986 section 2.1), lower case for the \x and \u escapes of quoted text.
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

}  // namespace sitegauge
