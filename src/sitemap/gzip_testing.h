// gzip writers for the sitemap tests.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sitegauge::sitemap::testing_gzip {

// Feeds `total` bytes from `chunk` (repeated) through one gzip member.
inline std::string CompressRepeated(std::string_view chunk, std::size_t total, int level) {
  z_stream zs{};
  deflateInit2(&zs, level, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string out;
  std::vector<unsigned char> buf(1 << 16);
  std::size_t left = total;
  int flush = Z_NO_FLUSH;
  do {
    const std::size_t n = chunk.empty() ? 0 : std::min(left, chunk.size());
    left -= n;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    zs.avail_in = static_cast<uInt>(n);
    do {
      zs.next_out = buf.data();
      zs.avail_out = static_cast<uInt>(buf.size());
      deflate(&zs, flush);
      out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - zs.avail_out);
    } while (zs.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&zs);
  return out;
}

// One gzip member holding content.
inline std::string Compress(std::string_view content, int level = Z_DEFAULT_COMPRESSION) {
  return CompressRepeated(content, content.size(), level);
}

// A gzip stream that inflates to about `mebibytes` MiB of zeros while
// costing only a few megabytes of compression work: one flushed block of
// zeros, repeated (its back-references land in zeros either way). It has no
// trailer; a reader stops long before where the trailer would be.
inline std::string ZeroBomb(std::size_t mebibytes) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(std::size_t{1} << 20, '\0');
  std::vector<unsigned char> buf(1 << 16);
  auto flushed = [&] {
    std::string out;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    zs.avail_in = static_cast<uInt>(zeros.size());
    do {
      zs.next_out = buf.data();
      zs.avail_out = static_cast<uInt>(buf.size());
      deflate(&zs, Z_SYNC_FLUSH);
      out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - zs.avail_out);
    } while (zs.avail_out == 0);
    return out;
  };
  std::string bomb = flushed();
  const std::string block = flushed();
  deflateEnd(&zs);
  for (std::size_t i = 1; i < mebibytes; ++i) bomb += block;
  return bomb;
}

}  // namespace sitegauge::sitemap::testing_gzip
