/*
 * Measures one UTF-8 sequence inside a text and encodes one code point onto the end of a string.
 * The measuring half takes the expected length from the lead byte, checks that enough bytes are
 * left, and then checks each byte that follows. The encoding half picks its length from the size
 * of the value and validates nothing.
 */
#include "common/utf8.h"

namespace sitegauge {
namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  // With i past the end this subtraction would wrap round to a huge length.
  const std::size_t left = s.size() - i;
  const unsigned char c = at(0);
  if (c < 0x80) return 1;
  // C0 and C1 could only begin overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    return left >= 2 && isContinuation(at(1)) ? 2 : 0;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3) return 0;
    // E0 needs A0..BF next (shorter forms are overlong); ED needs 80..9F
    // (A0..BF would encode surrogates).
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    return at(1) >= lo && at(1) <= hi && isContinuation(at(2)) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return at(1) >= lo && at(1) <= hi && isContinuation(at(2)) && isContinuation(at(3)) ? 4 : 0;
  }
  return 0;
}

void AppendUtf8(std::string* out, char32_t r) {
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    const char b[2] = {static_cast<char>(0xC0 | (r >> 6)), static_cast<char>(0x80 | (r & 0x3F))};
    out->append(b, 2);
  } else if (r < 0x10000) {
    // U+20AC gives E2 82 AC: the top 4 bits, the middle 6, the low 6.
    const char b[3] = {static_cast<char>(0xE0 | (r >> 12)),
                       static_cast<char>(0x80 | ((r >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (r & 0x3F))};
    out->append(b, 3);
  } else {
    const char b[4] = {
        static_cast<char>(0xF0 | (r >> 18)), static_cast<char>(0x80 | ((r >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((r >> 6) & 0x3F)), static_cast<char>(0x80 | (r & 0x3F))};
    out->append(b, 4);
  }
}

}  // namespace sitegauge
