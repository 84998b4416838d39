// UTF-8 (RFC 3629): the one rune decoder and the one encoder of the program.
// Pure inline functions, safe from any thread; the decoder sits on the hot
// paths of the JSON writer and the URL normaliser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sitegauge {

struct Rune {
  std::uint32_t Value = 0;
  // Bytes taken; 0 when the front of the text is not a whole UTF-8 sequence
  // (empty, truncated, a stray continuation byte, overlong, a surrogate or
  // beyond U+10FFFF), and then Value is 0.
  std::size_t Width = 0;
};

// Decodes the code point at the front of s.
[[nodiscard]] inline Rune DecodeRune(std::string_view s) {
  if (s.empty()) return {};
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const auto tail = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  const unsigned char b0 = b(0);
  if (b0 < 0x80) return {b0, 1};
  // The second byte's range also rules out overlong forms, surrogates and
  // code points beyond U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (s.size() < 2 || !tail(b(1))) return {};
    return {(b0 & 0x1Fu) << 6 | (b(1) & 0x3Fu), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (s.size() < 3) return {};
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (b(1) < lo || b(1) > hi || !tail(b(2))) return {};
    return {(b0 & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu), 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (s.size() < 4) return {};
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (b(1) < lo || b(1) > hi || !tail(b(2)) || !tail(b(3))) return {};
    return {(b0 & 0x07u) << 18 | (b(1) & 0x3Fu) << 12 | (b(2) & 0x3Fu) << 6 | (b(3) & 0x3Fu), 4};
  }
  return {};
}

// The length of the valid UTF-8 sequence that starts at s[i] (i < s.size()):
// 1 for an ASCII byte, 2 to 4 for a multi-byte sequence, 0 when the bytes
// there are not one.
[[nodiscard]] inline std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  return DecodeRune(s.substr(i)).Width;
}

// Appends the UTF-8 form of code point cp (at most U+10FFFF; surrogates are
// written as their three bytes, so callers pass only scalar values).
inline void AppendUtf8(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace sitegauge
