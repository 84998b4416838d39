/*
 * Renders text as a double-quoted, escaped string, one decoded character at a time. Characters
 * found in a table of printable ranges are copied as they are, and the rest become short or
 * numeric escapes. A byte that starts no valid UTF-8 sequence is shown as \x and two digits.
 */
#include "common/quote.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

#include "common/strings.h"
#include "common/utf8.h"

namespace sitegauge {
namespace {

struct Range {
  std::uint32_t First;
  std::uint32_t Last;
};
constexpr Range kPrintable[] = {
#include "common/printable_ranges.inc"
};

bool isPrint(std::uint32_t r) {
  const Range* end = std::end(kPrintable);
  // Needs ranges sorted and not overlapping. The search finds the first range starting after r, so
  // only the one before can hold it: with 10-20 and 30-40, 25 steps back to the first and fails
  // against 20.
  const Range* it =
      std::upper_bound(std::begin(kPrintable), end, r,
                       [](std::uint32_t v, const Range& range) { return v < range.First; });
  return it != std::begin(kPrintable) && r <= (it - 1)->Last;
}

void appendHex(std::string& out, std::uint32_t v, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += kLowerHexDigits[(v >> shift) & 0xF];
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    const auto [r, width] = DecodeRune(s);
    if (width == 0) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[0]), 2);
      s.remove_prefix(1);
      continue;
    }
    const std::string_view bytes = s.substr(0, width);
    s.remove_prefix(width);
    // Tested before isPrint, which would otherwise decide whether these two are copied bare.
    if (r == '"' || r == '\\') {
      out += '\\';
      out += bytes;
      continue;
    }
    if (isPrint(r)) {
      out += bytes;
      continue;
    }
    switch (r) {
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        // \x stops at 7f for decoded characters, so \x80 and above always mean an invalid byte.
        if (r < ' ' || r == 0x7F) {
          out += "\\x";
          appendHex(out, r, 2);
        } else if (r < 0x10000) {
          out += "\\u";
          appendHex(out, r, 4);
        } else {
          out += "\\U";
          appendHex(out, r, 8);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace sitegauge
