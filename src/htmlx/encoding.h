// Character encodings of HTML pages: the WHATWG Encoding labels and the HTML
// rules that decide which encoding a page is in (byte order mark, the charset
// of Content-Type, a <meta> declaration near the start). decode.h turns the
// bytes into UTF-8. Pure functions: safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sitegauge::htmlx {

// How an encoding's bytes become UTF-8.
enum class DecoderKind : std::uint8_t {
  kUtf8,          // the bytes are kept as they are
  kWindows1252,   // in-house table
  kXUserDefined,  // in-house: 0x80..0xFF are U+F780..U+F7FF
  kReplacement,   // any input is one U+FFFD: these encodings are not decoded
  kSingleByte,    // iconv, one byte per character
  kMultiByte,     // iconv, ASCII-compatible multi-byte or stateful
  kUtf16,         // iconv, two-byte units
};

struct Encoding {
  std::string_view Name;   // the WHATWG name, as in "windows-1252"
  std::string_view Iconv;  // glibc's name for it; empty when decoded in-house
  DecoderKind Kind;
};

// The encoding that label names (WHATWG "get an encoding"): ASCII white space
// around it and ASCII letter case do not matter. nullptr for an unknown label.
[[nodiscard]] const Encoding* EncodingForLabel(std::string_view label);

// The value of the first charset parameter of a Content-Type value, with the
// quotes and escapes of a quoted value removed; nullopt when there is none or
// it is empty.
[[nodiscard]] std::optional<std::string> CharsetParameter(std::string_view contentType);

// The encoding that a <meta charset> or <meta http-equiv="Content-Type"
// content="...charset=..."> among the first 1024 bytes of page declares, read
// as the WHATWG prescan reads it (a declared UTF-16 counts as UTF-8,
// x-user-defined as windows-1252). nullptr when none is found.
[[nodiscard]] const Encoding* PrescanEncoding(std::string_view page);

struct SniffedEncoding {
  const Encoding* Enc;    // never null
  std::size_t BomLength;  // bytes of byte order mark that open the page
};

// A page's encoding as a browser decides it: a byte order mark, else a known
// charset in contentType, else the prescan, else UTF-8.
[[nodiscard]] SniffedEncoding SniffEncoding(std::string_view contentType, std::string_view page);

}  // namespace sitegauge::htmlx
