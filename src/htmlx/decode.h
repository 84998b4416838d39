// Decoding a page's bytes into UTF-8: in-house for windows-1252 and
// x-user-defined, through glibc's iconv for the other encodings. Pure
// functions: safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "htmlx/encoding.h"

namespace sitegauge::htmlx {

// bytes decoded into UTF-8, each sequence that does not decode written as
// U+FFFD. For UTF-8, and for an encoding that this system's iconv lacks, the
// bytes come back as they are.
[[nodiscard]] std::string DecodeToUtf8(const Encoding& encoding, std::string_view bytes);

// The code point that byte stands for in windows-1252; the five bytes that
// encoding leaves unassigned stand for the C1 controls of the same value.
[[nodiscard]] std::uint32_t Windows1252CodePoint(unsigned char byte);

}  // namespace sitegauge::htmlx
