// gzip (RFC 1952) writers for tests that serve or read compressed bodies.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sitegauge::testing {

// One gzip member holding `total` bytes of `chunk` repeated.
inline std::string GzipRepeated(std::string_view chunk, std::size_t total,
                                int level = Z_DEFAULT_COMPRESSION) {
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

// One gzip member holding data.
inline std::string Gzip(std::string_view data, int level = Z_DEFAULT_COMPRESSION) {
  return GzipRepeated(data, data.size(), level);
}

// A gzip stream that inflates to prefix and then about `mebibytes` MiB of
// zeros, a thousandth of that on the wire, while costing only two mebibytes of
// compression work: one flushed block of zeros, repeated (its back-references
// land in zeros either way). It has no trailer; a reader stops long before
// where the trailer would be.
inline std::string GzipBomb(std::size_t mebibytes, std::string_view prefix = {}) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(std::size_t{1} << 20, '\0');
  std::vector<unsigned char> buf(1 << 16);
  auto flushed = [&](std::string_view in) {
    std::string out;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    do {
      zs.next_out = buf.data();
      zs.avail_out = static_cast<uInt>(buf.size());
      deflate(&zs, Z_SYNC_FLUSH);
      out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - zs.avail_out);
    } while (zs.avail_out == 0);
    return out;
  };
  std::string bomb = flushed(std::string(prefix) + zeros);
  const std::string block = flushed(zeros);
  deflateEnd(&zs);
  for (std::size_t i = 1; i < mebibytes; ++i) bomb += block;
  return bomb;
}

}  // namespace sitegauge::testing
