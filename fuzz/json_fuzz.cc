// JSON string escaping: the output is one valid JSON string whose decoded
// text is the input with each invalid UTF-8 byte replaced by U+FFFD.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json_writer.h"
#include "fuzz_check.h"

using sitegauge::fuzz::Check;

namespace {

// The UTF-8 helpers below are an oracle: written apart from common/utf8.h on
// purpose, so that a fault there is not repeated here and missed.
void appendUtf8(std::string* out, std::uint32_t r) {
  // Takes a code point, not a byte, and the caller keeps surrogates out. The lead byte marks the
  // length and each later byte carries six bits: U+00E9 gives 0xC0|3 and 0x80|0x29, the bytes C3
  // A9.
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (r >> 6)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (r >> 12)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (r >> 18)));
    out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

// Length of a valid UTF-8 sequence at s[i], or 0.
std::size_t validAt(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  // Continuation bytes 80 to BF and the leads C0 and C1, which could only start overlong forms,
  // get length 0.
  const std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
  if (len == 0 || b0 > 0xF4 || i + len > s.size()) return 0;
  // Keeps the payload bits of the lead byte: the mask is 1F, 0F or 07 for a length of 2, 3 or 4.
  std::uint32_t r = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b & 0x3F);
  }
  // The bit pattern alone is not enough: E0 80 80 is an overlong zero, ED A0 80 is the surrogate
  // D800, and F4 90 80 80 is 110000, past the last code point.
  if ((len == 3 && r < 0x800) || (len == 4 && (r < 0x10000 || r > 0x10FFFF)) ||
      (r >= 0xD800 && r <= 0xDFFF)) {
    return 0;
  }
  return len;
}

// Decodes one JSON string literal strictly (RFC 8259); false when malformed.
bool decodeJsonString(std::string_view j, std::string* out) {
  // The size test comes first so that a lone quote cannot serve as both the opening and the
  // closing one.
  if (j.size() < 2 || j.front() != '"' || j.back() != '"') return false;
  for (std::size_t i = 1; i + 1 < j.size();) {
    const auto c = static_cast<unsigned char>(j[i]);
    if (c < 0x20 || c == '"') return false;
    if (c != '\\') {
      const std::size_t n = validAt(j, i);
      if (n == 0) return false;  // the output itself must be valid UTF-8
      out->append(j.substr(i, n));
      i += n;
      continue;
    }
    // An escape needs its letter before the closing quote. For the three characters "\" the index
    // is 1 and 1 + 2 reaches the size, so the backslash is refused.
    if (i + 2 >= j.size()) return false;
    const char e = j[i + 1];
    i += 2;
    switch (e) {
      case '"':
        out->push_back('"');
        break;
      case '\\':
        out->push_back('\\');
        break;
      case '/':
        out->push_back('/');
        break;
      case 'b':
        out->push_back('\b');
        break;
      case 'f':
        out->push_back('\f');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'u': {
        // By now i is past the u, and the four digits must end before the closing quote at size -
        // 1.
        if (i + 4 > j.size() - 1) return false;
        std::uint32_t r = 0;
        for (int k = 0; k < 4; ++k) {
          const char h = j[i + static_cast<std::size_t>(k)];
          r <<= 4;
          if (h >= '0' && h <= '9')
            r |= static_cast<std::uint32_t>(h - '0');
          else if (h >= 'a' && h <= 'f')
            r |= static_cast<std::uint32_t>(h - 'a' + 10);
          else if (h >= 'A' && h <= 'F')
            r |= static_cast<std::uint32_t>(h - 'A' + 10);
          else
            return false;
        }
        i += 4;
        if (r >= 0xD800 && r <= 0xDFFF) return false;  // the writer never splits surrogates
        appendUtf8(out, r);
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

// Builds the expected text with validAt and compares it with what the strict decoder reads back
// from the writer's output.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string json;
  sitegauge::AppendJsonString(&json, input);

  std::string want;
  for (std::size_t i = 0; i < input.size();) {
    const std::size_t n = validAt(input, i);
    // Only one byte is skipped, so a cut-off sequence such as E2 82 at the end counts as two
    // invalid bytes and gives two replacement characters.
    if (n == 0) {
      want.append("\xEF\xBF\xBD");
      ++i;
    } else {
      want.append(input.substr(i, n));
      i += n;
    }
  }
  std::string got;
  Check(decodeJsonString(json, &got), "the output is one valid JSON string", json);
  Check(got == want, "the string round-trips with U+FFFD for invalid bytes", json);
  // JSON allows these three characters raw and the decoder accepts them, so the round trip alone
  // would not show a missing escape.
  for (char c : std::string_view(json).substr(1, json.size() - 2)) {
    Check(c != '<' && c != '>' && c != '&', "<, > and & are always escaped", json);
  }
  return 0;
}
