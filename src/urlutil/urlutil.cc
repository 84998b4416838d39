#include "urlutil/urlutil.h"

#include <algorithm>
#include <cstddef>

#include "urlutil/casefold_table.h"
#include "urlutil/url.h"

namespace sitegauge::urlutil {

namespace {

bool IsHttpScheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// Decodes one UTF-8 sequence at s[i]; -1 (width 1) for a byte that starts none.
int DecodeRune(std::string_view s, size_t i, size_t& width) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  width = 1;
  if (c < 0x80) return c;
  size_t n;
  int cp;
  int min;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (i + n > s.size()) return -1;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  width = n;
  return cp;
}

char32_t SimpleFold(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  auto it = std::lower_bound(std::begin(kSimpleFold), std::end(kSimpleFold), r,
                             [](const FoldPair& p, char32_t v) { return p.From < v; });
  return (it != std::end(kSimpleFold) && it->From == r) ? it->To : r;
}

// Equality under Unicode simple case folding. Bytes that are not valid UTF-8
// compare only with themselves.
bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    unsigned char ca = a[i];
    unsigned char cb = b[j];
    if ((ca | cb) < 0x80) {
      if (ca != cb) {
        if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
        if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
        if (ca != cb) return false;
      }
      ++i, ++j;
      continue;
    }
    size_t wa, wb;
    int ra = DecodeRune(a, i, wa);
    int rb = DecodeRune(b, j, wb);
    if (ra < 0 || rb < 0) {
      if (ra != rb || a[i] != b[j]) return false;
    } else if (ra != rb && SimpleFold(static_cast<char32_t>(ra)) !=
                               SimpleFold(static_cast<char32_t>(rb))) {
      return false;
    }
    i += wa, j += wb;
  }
  return i == a.size() && j == b.size();
}

bool HasPrefix(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

Normalized Normalize(std::string_view baseURL, std::string_view href) {
  if (href.empty() || HasPrefix(href, "javascript:") || HasPrefix(href, "mailto:") ||
      HasPrefix(href, "tel:")) {
    return {};
  }
  auto [base, baseErr] = Parse(baseURL);
  if (baseErr) return {};
  auto [ref, refErr] = Parse(href);
  if (refErr) return {};
  Url u = ResolveReference(base, ref);
  if (!IsHttpScheme(u.Scheme)) return {};
  u.Fragment.clear();
  u.RawFragment.clear();
  u.Path = CleanPath(u.Path);
  return {String(u), true};
}

bool SameHost(std::string_view baseURL, std::string_view candidate) {
  auto [a, aErr] = Parse(baseURL);
  if (aErr) return false;
  auto [b, bErr] = Parse(candidate);
  if (bErr) return false;
  return EqualFold(a.Host, b.Host);
}

std::string Origin(std::string_view raw) {
  auto [u, err] = Parse(raw);
  if (err) return std::string(raw);
  std::string out;
  out.reserve(u.Scheme.size() + 3 + u.Host.size());
  out += u.Scheme;
  out += "://";
  out += u.Host;
  return out;
}

}  // namespace sitegauge::urlutil
