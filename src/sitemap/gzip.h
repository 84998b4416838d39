// Decompression of gzip bodies (RFC 1952) for the sitemap reader, with a bound
// on the decompressed size. Pure functions: safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sitegauge::sitemap {

// True when data begins with a complete, valid gzip member header: magic,
// deflate method, no reserved flag bits, the optional fields it announces all
// present, and a matching header CRC when it has one.
[[nodiscard]] bool HasGzipHeader(std::string_view data);

struct GunzipResult {
  std::string Data;
  // The content would grow past the bound; Data is then empty.
  bool TooLarge = false;
};

// Inflates data, which must begin with a gzip header (see HasGzipHeader),
// joining the contents of members that follow one another. A damaged stream,
// a wrong checksum or length, a stream cut short, or bytes after a member that
// do not begin a new one end the reading: what was decompressed until then is
// returned, as a reader would see it before its read error. More than
// maxBytes of content gives TooLarge, so a small bomb cannot exhaust memory.
[[nodiscard]] GunzipResult Gunzip(std::string_view data, std::size_t maxBytes);

}  // namespace sitegauge::sitemap
