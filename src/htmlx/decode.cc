/*
 * Turns a page's bytes into one UTF-8 string, with the route chosen by the encoding's Kind. UTF-8
 * input is copied as it stands, two encodings are mapped byte by byte here, and the others run
 * through a loop around iconv that steps over whatever does not convert. Each iconv conversion
 * opens and closes its own descriptor, so no state passes from one call to the next.
 */
#include "htmlx/decode.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "common/strings.h"
#include "common/utf8.h"

namespace sitegauge::htmlx {
namespace {

using enum DecoderKind;

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// windows-1252 for 0x80..0x9F; zero where the byte stands for itself.
constexpr std::uint16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Copies each run of ASCII in one append, then converts the single high byte that ended it.
std::string decodeSingleByteInHouse(DecoderKind kind, std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t j = i;
    while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
    out.append(bytes.substr(i, j - i));
    if (j == bytes.size()) break;
    const auto b = static_cast<unsigned char>(bytes[j]);
    // x-user-defined maps 0x80..0xFF onto U+F780..U+F7FF: 0xFF gives 0xF780 + 0x7F = 0xF7FF.
    AppendUtf8(kind == kXUserDefined ? 0xF780 + (b - 0x80) : Windows1252CodePoint(b), out);
    i = j + 1;
  }
  return out;
}

// Owns one iconv conversion descriptor into UTF-8.
class IconvToUtf8 {
 public:
  explicit IconvToUtf8(const std::string& from) : cd_(::iconv_open("UTF-8", from.c_str())) {}
  ~IconvToUtf8() {
    if (Ok()) ::iconv_close(cd_);
  }
  // A copy would close the same descriptor a second time.
  IconvToUtf8(const IconvToUtf8&) = delete;
  IconvToUtf8& operator=(const IconvToUtf8&) = delete;

  [[nodiscard]] bool Ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  [[nodiscard]] iconv_t Get() const { return cd_; }

 private:
  iconv_t cd_;
};

std::string decodeWithIconv(const Encoding& encoding, std::string_view bytes) {
  const IconvToUtf8 cd{std::string(encoding.Iconv)};
  if (!cd.Ok()) return std::string(bytes);
  constexpr auto kFailed = static_cast<std::size_t>(-1);
  // A decoding error skips one code unit and writes U+FFFD; a single-byte
  // encoding's unassigned C1 bytes stand for the C1 controls, as WHATWG's
  // indexes have them.
  const std::size_t unit = encoding.Kind == kUtf16 ? 2 : 1;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  std::array<char, 16384> buffer;
  // iconv takes a non-const input pointer but only reads through it.
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  for (;;) {
    char* o = buffer.data();
    std::size_t oLeft = buffer.size();
    const std::size_t r = ::iconv(cd.Get(), &in, &inLeft, &o, &oLeft);
    // errno is read before the append below, which may allocate and so change it.
    const int err = r == kFailed ? errno : 0;
    // iconv stores what it converted before it stopped, so this output counts on failure too.
    out.append(buffer.data(), static_cast<std::size_t>(o - buffer.data()));
    if (r != kFailed) break;
    // The buffer is full; in and inLeft have already moved on, so the next round resumes there.
    if (err == E2BIG) continue;
    if (err != EILSEQ) {  // EINVAL: the input ends inside a sequence
      out.append(kReplacementCharacter);
      break;
    }
    // After EILSEQ, in points at the start of the bad sequence.
    const auto b = static_cast<unsigned char>(*in);
    if (encoding.Kind == kSingleByte && b >= 0x80 && b <= 0x9F) {
      AppendUtf8(b, out);
    } else {
      out.append(kReplacementCharacter);
    }
    // The minimum keeps inLeft from wrapping around when less than a whole unit is left.
    const std::size_t skip = std::min(unit, inLeft);
    in += skip;
    inLeft -= skip;
  }
  // Ends a stateful encoding's shift state; writes nothing into UTF-8.
  char* o = buffer.data();
  std::size_t oLeft = buffer.size();
  ::iconv(cd.Get(), nullptr, nullptr, &o, &oLeft);
  out.append(buffer.data(), static_cast<std::size_t>(o - buffer.data()));
  return out;
}

}  // namespace

std::string DecodeToUtf8(const Encoding& encoding, std::string_view bytes) {
  switch (encoding.Kind) {
    case kUtf8:
      return std::string(bytes);
    case kReplacement:
      // The whole input, whatever its length, becomes a single U+FFFD.
      return bytes.empty() ? std::string() : std::string(kReplacementCharacter);
    case kWindows1252:
    case kXUserDefined:
      return decodeSingleByteInHouse(encoding.Kind, bytes);
    case kSingleByte:
    case kMultiByte:
    case kUtf16:
      break;
  }
  return decodeWithIconv(encoding, bytes);
}

std::uint32_t Windows1252CodePoint(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F && kWindows1252High[byte - 0x80] != 0) {
    return kWindows1252High[byte - 0x80];
  }
  return byte;
}

}  // namespace sitegauge::htmlx
