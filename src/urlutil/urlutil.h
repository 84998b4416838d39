// The link rules: turn a raw href into the one URL text under which the crawl
// stores, compares and fetches it, and the same-host and origin tests.
// Pure functions: safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace sitegauge::urlutil {

struct Normalized {
  std::string Url;
  bool Ok = false;  // false: the link is to be ignored (Url is empty)
};

// Resolves href against the page's URL and normalises it.
[[nodiscard]] Normalized Normalize(std::string_view baseURL, std::string_view href);

// True when both parse and their hosts (port text included, escapes decoded) are
// equal ignoring case.
[[nodiscard]] bool SameHost(std::string_view baseURL, std::string_view candidate);

// Scheme, "://" and host with port of raw; raw unchanged when it does not parse.
[[nodiscard]] std::string Origin(std::string_view raw);

namespace internal {

// Normalize by the general parser alone, without the fast path for plain
// texts; tests compare the two.
[[nodiscard]] Normalized NormalizeGeneral(std::string_view baseURL, std::string_view href);

}  // namespace internal

}  // namespace sitegauge::urlutil
