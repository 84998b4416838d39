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

namespace internal {

// A URL text split by the fast path's one pass; views into that text.
struct SimpleRef {
  std::string_view Scheme;  // as written; empty for a reference without one
  std::string_view Host;    // empty when there is no authority
  std::string_view Path;
  std::string_view Query;
  bool HasQuestion = false;  // a "?" was written, perhaps with an empty query
  bool Special = false;      // the text before any "?" has bytes other than plain path bytes
};

}  // namespace internal

// Normalize for the many links of one page, the base read once: Normalize(h)
// equals Normalize(baseURL, h). baseURL's text must outlive the Normalizer.
class Normalizer {
 public:
  explicit Normalizer(std::string_view baseURL);
  [[nodiscard]] Normalized Normalize(std::string_view href) const;

 private:
  std::string_view baseURL_;
  internal::SimpleRef base_;
  bool simpleBase_ = false;  // the fast path can take the base
};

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
