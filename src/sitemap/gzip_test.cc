/*
 * Tests the header check and the decompressor on members made by the Gzip helper and on
 * hand-written or deliberately damaged bytes. The tables pair each input with its expected result,
 * and the label names the failing row. The later tests cover cut and damaged streams, the size
 * bound on both sides of its edge, and a highly compressed run of zeros.
 */
#include "sitemap/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "testing/gzip.h"

namespace sitegauge::sitemap {
namespace {

using sitegauge::testing::Gzip;

// Returns exactly n bytes, so the last entry is usually cut in the middle. The multiplier scatters
// the numbers (0, 7919, 15838, and 2944 at i = 13), which keeps the text from being one repeated
// line.
std::string sitemapText(int n) {
  std::string s;
  for (int i = 0; s.size() < static_cast<std::size_t>(n); ++i) {
    s += "<url><loc>https://a.test/" + std::to_string(i * 7919 % 100003) + "</loc></url>\n";
  }
  s.resize(static_cast<std::size_t>(n));
  return s;
}

TEST(HasGzipHeaderTest, Table) {
  const std::string good = Gzip("hello");
  struct Case {
    const char* Label;
    std::string Data;
    bool Want;
  };
  // A header with every optional field: FHCRC|FEXTRA|FNAME|FCOMMENT.
  std::string full = std::string("\x1f\x8b\x08\x1e\0\0\0\0\0\x03", 10) +
                     std::string("\x02\0ab", 4) + std::string("name\0", 5) +
                     std::string("comment\0", 8);
  // The header CRC is the low 16 bits of the CRC-32 over every header byte before it, so it must
  // be taken before anything is appended to full.
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(full.data()), full.size()) & 0xFFFF;
  // Flipping the lowest bit leaves all else valid, so only the CRC comparison can refuse this
  // header.
  std::string fullBadCrc =
      full + std::string{static_cast<char>((crc ^ 1) & 0xFF), static_cast<char>(crc >> 8)};
  full += std::string{static_cast<char>(crc & 0xFF), static_cast<char>(crc >> 8)};
  const std::vector<Case> cases = {
      {"a real member", good, true},
      {"every optional field", full, true},
      {"wrong header CRC", fullBadCrc, false},
      {"plain XML", "<?xml version=\"1.0\"?><urlset/>", false},
      {"empty", "", false},
      {"magic only", "\x1f\x8b", false},
      {"nine bytes", good.substr(0, 9), false},
      {"method other than deflate", std::string("\x1f\x8b\x07\0\0\0\0\0\0\x03", 10), false},
      {"reserved flag", std::string("\x1f\x8b\x08\x20\0\0\0\0\0\x03", 10), false},
      {"extra field cut short", std::string("\x1f\x8b\x08\x04\0\0\0\0\0\x03\x09\0ab", 14), false},
      {"name never ends", std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03name", 14), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasGzipHeader(c.Data), c.Want) << c.Label;
  }
}

TEST(GunzipTest, ReadsWhatAReaderWouldSee) {
  const std::string a = sitemapText(5000);
  const std::string b = sitemapText(3000) + "tail";
  const std::string one = Gzip(a);
  std::string badCrc = one;
  // A member ends in eight bytes: the CRC-32, then the content length, both little-endian. This
  // changes the first CRC byte; the change below hits the top byte of the length.
  badCrc[badCrc.size() - 8] ^= 0x55;
  std::string badLength = one;
  badLength[badLength.size() - 1] ^= 0x01;
  struct Case {
    const char* Label;
    std::string Data;
    std::string Want;
  };
  const std::vector<Case> cases = {
      {"one member", one, a},
      {"members joined", one + Gzip(b) + Gzip(""), a + b},
      {"wrong checksum keeps the content", badCrc, a},
      {"wrong length keeps the content", badLength, a},
      {"wrong checksum ends the reading", badCrc + Gzip(b), a},
      {"trailing bytes that begin no member", one + "garbage", a},
      {"trailing zero padding", one + std::string(512, '\0'), a},
      {"trailing bytes that look half like a member", one + "\x1f\x8b", a},
  };
  for (const Case& c : cases) {
    const GunzipResult got = Gunzip(c.Data, 1 << 20);
    EXPECT_FALSE(got.TooLarge) << c.Label;
    EXPECT_EQ(got.Data, c.Want) << c.Label;
  }
}

TEST(GunzipTest, DamagedOrCutStreamGivesAPrefix) {
  const std::string content = sitemapText(200000);
  const std::string gz = Gzip(content, /*level=*/1);
  // The second cut keeps only two bytes after the ten fixed header bytes, so the stream stops
  // almost before any content.
  for (const std::string& cut : {gz.substr(0, gz.size() / 2), gz.substr(0, 12)}) {
    const GunzipResult got = Gunzip(cut, 1 << 20);
    EXPECT_FALSE(got.TooLarge);
    EXPECT_LT(got.Data.size(), content.size());
    EXPECT_TRUE(content.starts_with(got.Data)) << "not a prefix, " << got.Data.size() << " bytes";
  }
  // Damaged data may decode to garbage before zlib notices; what came before
  // the damage is kept.
  std::string damaged = gz;
  // Flips bits in 64 bytes from the middle on, leaving the header and the first half intact.
  for (std::size_t i = gz.size() / 2; i < gz.size() / 2 + 64; ++i) damaged[i] ^= 0x5A;
  const GunzipResult got = Gunzip(damaged, 1 << 20);
  EXPECT_FALSE(got.TooLarge);
  ASSERT_GE(got.Data.size(), 1000u);
  EXPECT_EQ(got.Data.substr(0, 1000), content.substr(0, 1000));
  // Cut only in the trailer: every byte of content arrived.
  EXPECT_EQ(Gunzip(gz.substr(0, gz.size() - 4), 1 << 20).Data, content);
}

TEST(GunzipTest, BoundOnContent) {
  const std::string content = sitemapText(4096);
  // The bound is inclusive: 4096 bytes fit in 4096 and fail at 4095. After a full first member the
  // room left is 0, so the single byte of a second one is too much.
  EXPECT_EQ(Gunzip(Gzip(content), 4096).Data, content);
  EXPECT_TRUE(Gunzip(Gzip(content), 4095).TooLarge);
  // Joined members count together.
  EXPECT_TRUE(Gunzip(Gzip(content) + Gzip("x"), 4096).TooLarge);
}

TEST(GunzipTest, BombIsRefused) {
  // 1 GiB of zeros in about a megabyte: stops at the bound, not at the end.
  const std::string bomb = sitegauge::testing::GzipBomb(1024);
  ASSERT_LT(bomb.size(), std::size_t{2} << 20);
  // Checks the helper itself first: under a large enough bound, its output really inflates to the
  // promised 2 MiB of zeros.
  EXPECT_EQ(Gunzip(sitegauge::testing::GzipBomb(2), 4 << 20).Data, std::string(2 << 20, '\0'));
  const GunzipResult got = Gunzip(bomb, 50 * 1024 * 1024);
  EXPECT_TRUE(got.TooLarge);
  EXPECT_TRUE(got.Data.empty());
}

}  // namespace
}  // namespace sitegauge::sitemap
