/*
 * Checks gzip member headers field by field without inflating anything, and inflates a run of
 * members into one string through a fixed 64 KiB buffer. Gunzip applies the same header check
 * between members, so bytes after a finished member are inflated only when they start a new one.
 */
#include "sitemap/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "common/inflater.h"

namespace sitegauge::sitemap {
namespace {

constexpr unsigned char kFlagHeaderCrc = 0x02;
constexpr unsigned char kFlagExtra = 0x04;
constexpr unsigned char kFlagName = 0x08;
constexpr unsigned char kFlagComment = 0x10;
constexpr unsigned char kFlagReserved = 0xE0;

unsigned char byte(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

}  // namespace

bool HasGzipHeader(std::string_view data) {
  if (data.size() < 10 || byte(data, 0) != 0x1f || byte(data, 1) != 0x8b || byte(data, 2) != 8) {
    return false;
  }
  const unsigned char flags = byte(data, 3);
  if ((flags & kFlagReserved) != 0) return false;
  std::size_t pos = 10;
  if ((flags & kFlagExtra) != 0) {
    if (data.size() - pos < 2) return false;
    // Little-endian length: bytes 09 00 mean 9, so a header with only two bytes left after them is
    // refused.
    const std::size_t extraLen = byte(data, pos) | (std::size_t{byte(data, pos + 1)} << 8);
    pos += 2;
    if (data.size() - pos < extraLen) return false;
    pos += extraLen;
  }
  // The order matters: the name comes before the comment, and each runs to its own zero byte.
  for (const unsigned char flag : {kFlagName, kFlagComment}) {
    if ((flags & flag) == 0) continue;
    const std::size_t end = data.find('\0', pos);
    if (end == std::string_view::npos) return false;
    pos = end + 1;
  }
  if ((flags & kFlagHeaderCrc) != 0) {
    if (data.size() - pos < 2) return false;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(pos));
    const std::uint32_t stored = byte(data, pos) | (std::uint32_t{byte(data, pos + 1)} << 8);
    if ((crc & 0xFFFF) != stored) return false;
  }
  return true;
}

GunzipResult Gunzip(std::string_view data, std::size_t maxBytes) {
  GunzipResult result;
  Inflater inflater;
  std::string_view in = data;
  const auto buffer = std::make_unique<std::array<char, 64 * 1024>>();
  for (;;) {
    const Inflater::Step step = inflater.Inflate(in, buffer->data(), buffer->size());
    // Data never exceeds maxBytes, so this subtraction cannot wrap, as a sum of the two sizes
    // could.
    if (step.Produced > maxBytes - result.Data.size()) {
      return {.Data = {}, .TooLarge = true};
    }
    result.Data.append(buffer->data(), step.Produced);
    if (step.Code == Z_OK) continue;
    // Relies on Inflate having moved in past the bytes it consumed.
    if (step.Code != Z_STREAM_END || in.empty()) break;
    // Another member follows only when the rest begins with a header of its own.
    if (!HasGzipHeader(in)) break;
  }
  return result;
}

}  // namespace sitegauge::sitemap
