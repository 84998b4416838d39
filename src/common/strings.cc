/*
 * Trims, formats and lower-cases text. TrimSpace decodes UTF-8 from either end inwards and returns
 * a view into its argument, so the caller's bytes must stay alive; Format and the lower-casing
 * functions write into a std::string instead.
 */
#include "common/strings.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "common/utf8.h"

namespace sitegauge {
namespace {

bool isSpaceRune(std::uint32_t r) {
  switch (r) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    const Rune r = DecodeRune(s.substr(start));
    // A width of 0 would never move start on.
    if (r.Width == 0 || !isSpaceRune(r.Value)) break;
    start += r.Width;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last sequence (at most 4 bytes).
    std::size_t back = 1;
    while (back < 4 && back < end - start &&
           (static_cast<unsigned char>(s[end - back]) & 0xC0) == 0x80) {
      ++back;
    }
    const Rune r = DecodeRune(s.substr(end - back, back));
    // The sequence must fill all the bytes stepped over: for a space followed by a stray 0x80,
    // back is 2 but the space is 1 wide, so both stay.
    if (r.Width != back || !isSpaceRune(r.Value)) break;
    end -= back;
  }
  return s.substr(start, end - start);
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // The measuring pass uses up its va_list, so the writing pass needs its own.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  // A failed format (n < 0) gives an empty string, as an empty result does.
  if (n > 0) {
    out.resize(static_cast<std::size_t>(n));
    std::vsnprintf(out.data(), out.size() + 1, format, args);
  }
  va_end(args);
  return out;
}

std::string AsciiLower(std::string_view s) {
  std::string out;
  AppendAsciiLower(out, s);
  return out;
}

void AppendAsciiLower(std::string& out, std::string_view s) {
  const std::size_t start = out.size();
  out += s;
  for (std::size_t i = start; i < out.size(); ++i) out[i] = AsciiLower(out[i]);
}

}  // namespace sitegauge
