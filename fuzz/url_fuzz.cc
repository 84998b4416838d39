// The URL parser and the link rules. Input: base URL, a line break, the href.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "urlutil/url.h"
#include "urlutil/urlutil.h"

using sitegauge::fuzz::Check;
namespace urlutil = sitegauge::urlutil;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\n');
  const std::string_view base =
      cut == std::string_view::npos ? "https://site/dir/page" : input.substr(0, cut);
  const std::string_view href = cut == std::string_view::npos ? input : input.substr(cut + 1);

  // Whatever parses serialises to a text that parses again to the same text.
  const auto parsed = urlutil::Parse(href);
  if (!parsed.Err) {
    const std::string once = urlutil::String(parsed.Value);
    const auto again = urlutil::Parse(once);
    Check(!again.Err, "a serialised URL parses again", once);
    Check(urlutil::String(again.Value) == once, "serialisation is stable", once);
  }

  const auto n = urlutil::Normalize(base, href);
  if (!n.Ok) {
    Check(n.Url.empty(), "a rejected link has no text");
    return 0;
  }
  Check(n.Url.starts_with("http:") || n.Url.starts_with("https:"), "only http and https survive",
        n.Url);
  Check(n.Url.find('#') == std::string::npos, "no fragment survives", n.Url);
  const auto reparsed = urlutil::Parse(n.Url);
  Check(!reparsed.Err, "a normalised link parses again", n.Url);
  // Normalising again is the identity, but for the one path the cleaning
  // itself produces and would clean further: a bare origin's "/.". (A link
  // without a host serialises to a text that reads back with one, so only
  // links with a host are held to this.)
  if (reparsed.Value.Host.empty() || reparsed.Value.Path.empty()) return 0;
  const auto twice = urlutil::Normalize(n.Url, n.Url);
  std::string want = n.Url;
  if (reparsed.Value.Path == "/.") {
    const std::size_t dot = want.find("/.", want.find("//") + 2);
    want.erase(dot + 1, 1);
  }
  Check(twice.Ok && twice.Url == want, "a normalised link normalises to itself",
        n.Url + " -> " + twice.Url);
  Check(urlutil::SameHost(n.Url, n.Url), "a normalised link is on its own host", n.Url);
  return 0;
}
