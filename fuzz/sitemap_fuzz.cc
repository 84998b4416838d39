// The sitemap reader's two layers over raw bytes: gzip, then XML.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "sitemap/gzip.h"
#include "sitemap/xml.h"

using sitegauge::fuzz::Check;
namespace sitemap = sitegauge::sitemap;

namespace {

// Any bytes may be passed, and a parse error is a normal outcome. What is checked is that an error
// never comes with entries of either document kind.
void decode(std::string_view bytes) {
  const auto doc = sitemap::DecodeSitemapDocument(bytes);
  if (doc.Err) {
    Check(doc.Pages.URLs.empty() && doc.Index.Sitemaps.empty(), "a failed document keeps no entry");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  decode(input);
  if (sitemap::HasGzipHeader(input)) {
    constexpr std::size_t kBound = 1 << 20;
    // The bound of 1 MiB keeps a small, highly compressed input from growing without limit.
    const auto gunzip = sitemap::Gunzip(input, kBound);
    Check(gunzip.Data.size() <= kBound, "decompression keeps to its bound");
    if (gunzip.TooLarge) Check(gunzip.Data.empty(), "an oversized content is dropped");
    // Feeds the decompressed bytes to the XML layer directly.
    decode(gunzip.Data);
  }
  return 0;
}
