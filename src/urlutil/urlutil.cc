#include "urlutil/urlutil.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "common/strings.h"
#include "common/utf8.h"
#include "urlutil/casefold_table.h"
#include "urlutil/url.h"

namespace sitegauge::urlutil {

namespace {

bool isHttpScheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

char32_t simpleFold(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  auto it = std::lower_bound(std::begin(kSimpleFold), std::end(kSimpleFold), r,
                             [](const FoldPair& p, char32_t v) { return p.From < v; });
  return (it != std::end(kSimpleFold) && it->From == r) ? it->To : r;
}

// Equality under Unicode simple case folding. Bytes that are not valid UTF-8
// compare only with themselves.
bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    unsigned char ca = a[i];
    unsigned char cb = b[j];
    if ((ca | cb) < 0x80) {
      if (ca != cb && AsciiLower(static_cast<char>(ca)) != AsciiLower(static_cast<char>(cb))) {
        return false;
      }
      ++i, ++j;
      continue;
    }
    const Rune ra = DecodeRune(a.substr(i));
    const Rune rb = DecodeRune(b.substr(j));
    if (ra.Width == 0 || rb.Width == 0) {
      // A byte that starts no sequence matches only the same byte.
      if (ra.Width != rb.Width || a[i] != b[j]) return false;
      i += 1, j += 1;
      continue;
    }
    if (ra.Value != rb.Value && simpleFold(ra.Value) != simpleFold(rb.Value)) return false;
    i += ra.Width, j += rb.Width;
  }
  return i == a.size() && j == b.size();
}

// The pieces of a URL text that the fast path can take as they stand: no
// byte needs escaping, checking or decoding beyond what is checked here.
using internal::SimpleRef;

enum : unsigned char { kPlainPath = 1, kPlainHost = 2, kControl = 4, kSchemeByte = 8 };

constexpr std::array<unsigned char, 256> makeByteClasses() {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum) t[c] |= kPlainPath | kPlainHost | kSchemeByte;
    if (c < 0x20 || c == 0x7F) t[c] |= kControl;
  }
  for (unsigned char c : std::string_view("-_.~$&+,/:;=@")) t[c] |= kPlainPath;
  for (unsigned char c : std::string_view("-_.~")) t[c] |= kPlainHost;
  for (unsigned char c : std::string_view("+-.")) t[c] |= kSchemeByte;
  return t;
}

constexpr std::array<unsigned char, 256> kByteClass = makeByteClasses();

bool allOf(std::string_view s, unsigned char cls) {
  for (unsigned char c : s) {
    if (!(kByteClass[c] & cls)) return false;
  }
  return true;
}

// A host of letters, digits and - _ . ~ with an optional numeric port.
bool isPlainHost(std::string_view host) {
  size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) return !host.empty() && allOf(host, kPlainHost);
  for (char c : host.substr(colon + 1)) {
    if (c < '0' || c > '9') return false;
  }
  std::string_view name = host.substr(0, colon);
  for (unsigned char c : name) {
    if (!(kByteClass[c] & kPlainHost) && c != ':') return false;
  }
  return !name.empty();
}

// Splits text when it is plain enough for the fast path: an http or https
// scheme (or none), a plain host, a path of bytes that stand unescaped, a
// query without control characters and a fragment without escapes. Returns
// false for anything else, which the general parser decides.
bool splitSimple(std::string_view text, SimpleRef& out) {
  // One pass: before "?" or "#" no control characters and only escapes that
  // decode to neither "/" nor "." (which would change the path's segments once
  // decoded); the query free of control characters; the fragment free of them
  // and of escapes. The host is checked on its own below.
  const size_t n = text.size();
  size_t i = 0;
  for (; i < n; ++i) {
    unsigned char c = text[i];
    if (kByteClass[c] & kPlainPath) continue;
    if (c == '?' || c == '#') break;
    if (kByteClass[c] & kControl) return false;
    if (c == '%') {
      if (i + 2 >= n || !IsHexDigit(text[i + 1]) || !IsHexDigit(text[i + 2])) return false;
      unsigned char decoded = HexDigitValue(text[i + 1]) << 4 | HexDigitValue(text[i + 2]);
      if (decoded == '/' || decoded == '.') return false;
      i += 2;
    }
    out.Special = true;
  }
  std::string_view rest = text.substr(0, i);
  if (i < n && text[i] == '?') {
    size_t start = ++i;
    for (; i < n && text[i] != '#'; ++i) {
      if (kByteClass[static_cast<unsigned char>(text[i])] & kControl) return false;
    }
    out.Query = text.substr(start, i - start);
    out.HasQuestion = true;
  }
  for (++i; i < n; ++i) {
    unsigned char c = text[i];
    if ((kByteClass[c] & kControl) || c == '%') return false;
  }
  if (!rest.empty() && ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z'))) {
    size_t i = 1;
    while (i < rest.size() && (kByteClass[static_cast<unsigned char>(rest[i])] & kSchemeByte)) ++i;
    if (i < rest.size() && rest[i] == ':') {
      out.Scheme = rest.substr(0, i);
      if (!EqualsIgnoreAsciiCase(out.Scheme, "http") &&
          !EqualsIgnoreAsciiCase(out.Scheme, "https")) {
        return false;
      }
      rest = rest.substr(i + 1);
      if (rest.substr(0, 2) != "//") return false;
    }
  }
  if (rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view{} : authority.substr(slash);
    out.Host = authority.substr(0, slash);
    if (!isPlainHost(out.Host)) return false;
  } else if (rest.empty() || rest[0] != '/') {
    // A colon in the first segment reads as a scheme or is an error.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) return false;
  }
  out.Path = rest;
  return true;
}

// Appends the segments of path, as RFC 3986 section 5.2.4 removes dot segments
// (one ".." drops one segment, empty ones included), to out after its rooting
// slash at root. Returns whether the last segment was "." or "..", after which
// the resolved path ends in a slash.
bool appendDotRemoved(std::string& out, size_t root, std::string_view path, bool& first) {
  while (true) {
    size_t slash = path.find('/');
    std::string_view elem = path.substr(0, slash);
    bool dot = elem == ".";
    bool dotdot = elem == "..";
    if (dot) {
      first = false;
    } else if (dotdot) {
      size_t index = out.rfind('/');
      if (index == root) {
        out.resize(root + 1);
        first = true;
      } else {
        out.resize(index);
      }
    } else {
      if (!first) out += '/';
      out += elem;
      first = false;
    }
    if (slash == std::string_view::npos) return dot || dotdot;
    path = path.substr(slash + 1);
  }
}

// Cleans the rooted path out[root:] in place: the lexical clean never writes
// ahead of where it reads.
void cleanInPlace(std::string& out, size_t root) {
  size_t n = out.size();
  size_t w = root + 1;
  size_t r = root + 1;
  size_t dotdot = root + 1;
  while (r < n) {
    if (out[r] == '/') {
      ++r;
    } else if (out[r] == '.' && (r + 1 == n || out[r + 1] == '/')) {
      ++r;
    } else if (out[r] == '.' && out[r + 1] == '.' && (r + 2 == n || out[r + 2] == '/')) {
      r += 2;
      if (w > dotdot) {
        --w;
        while (w > dotdot && out[w] != '/') --w;
      }
    } else {
      if (w != root + 1) out[w++] = '/';
      for (; r < n && out[r] != '/'; ++r) out[w++] = out[r];
    }
  }
  out.resize(w);
}

// Whether every byte of an encoded path may stand in it as written: plain
// bytes, ! ' ( ) * [ ] and (already checked) escapes.
bool validEncodedPath(std::string_view path) {
  for (unsigned char c : path) {
    if (kByteClass[c] & kPlainPath) continue;
    switch (c) {
      case '!':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '[':
      case ']':
      case '%':
        continue;
      default:
        return false;
    }
  }
  return true;
}

// Appends path with its escapes decoded and then every byte that the path
// encoding rule does not leave unchanged written as an upper-case escape.
void appendReencoded(std::string& out, std::string_view path) {
  for (size_t i = 0; i < path.size(); ++i) {
    unsigned char c = path[i];
    if (c == '%') {
      c = HexDigitValue(path[i + 1]) << 4 | HexDigitValue(path[i + 2]);
      i += 2;
    }
    if (kByteClass[c] & kPlainPath) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kUpperHexDigits[c >> 4];
      out += kUpperHexDigits[c & 15];
    }
  }
}

// The encoded form of a path as resolution uses it: as written when that is a
// valid encoding, else re-encoded into scratch.
std::string_view encodedPath(std::string_view path, bool special, std::string& scratch) {
  if (!special || validEncodedPath(path)) return path;
  appendReencoded(scratch, path);
  return scratch;
}

// Resolves ref against base (RFC 3986 section 5.2), cleans the path and
// serialises, as the general route does, for texts that SplitSimple took.
std::string normalizeSimple(const SimpleRef& base, const SimpleRef& ref) {
  bool absolute = !ref.Scheme.empty() || !ref.Host.empty();
  std::string_view scheme = ref.Scheme.empty() ? base.Scheme : ref.Scheme;
  std::string_view host = absolute ? ref.Host : base.Host;
  std::string_view query = ref.Query;
  bool question = ref.HasQuestion;
  if (!absolute && ref.Path.empty() && !ref.HasQuestion) {
    query = base.Query;
    question = false;
  }

  // The merge of RFC 3986 section 5.2.3 as two runs of segments: the base's
  // path up to its last slash, then the reference's path; the base's path
  // alone for an empty reference path.
  std::string refScratch;
  std::string baseScratch;
  std::string_view refPath = encodedPath(ref.Path, ref.Special, refScratch);
  std::string_view first = refPath;
  std::string_view second;
  if (!absolute && (refPath.empty() || refPath[0] != '/')) {
    std::string_view basePath = encodedPath(base.Path, base.Special, baseScratch);
    size_t slash = basePath.rfind('/');
    if (refPath.empty()) {
      first = basePath;
    } else if (slash != std::string_view::npos) {
      first = basePath.substr(0, slash);
      second = refPath;
    }
  }

  std::string out;
  out.reserve(scheme.size() + 3 + host.size() + first.size() + second.size() + 3 + query.size());
  AppendAsciiLower(out, scheme);
  out += "://";
  out += host;
  size_t root = out.size();
  if (first.empty() && second.empty()) {
    out += "/.";
  } else {
    out += '/';
    bool firstElem = true;
    bool endsInDot = appendDotRemoved(out, root, first, firstElem);
    if (!second.empty()) endsInDot = appendDotRemoved(out, root, second, firstElem);
    if (endsInDot) out += '/';
    // The resolved path (valid by now) is kept while it encodes the cleaned
    // path, which holds exactly when cleaning left it unchanged. The resolved
    // form has a doubled leading slash written once.
    bool special = base.Special || ref.Special;
    if (special) {
      size_t resolvedSize = out.size() - (out.size() > root + 1 && out[root + 1] == '/');
      cleanInPlace(out, root);
      if (out.size() != resolvedSize) {
        std::string cleaned = out.substr(root);
        out.resize(root);
        appendReencoded(out, cleaned);
      }
    } else {
      cleanInPlace(out, root);
    }
  }
  if (question || !query.empty()) {
    out += '?';
    out += query;
  }
  return out;
}

}  // namespace

namespace internal {

Normalized NormalizeGeneral(std::string_view baseURL, std::string_view href) {
  auto [base, baseErr] = Parse(baseURL);
  if (baseErr) return {};
  auto [ref, refErr] = Parse(href);
  if (refErr) return {};
  Url u = ResolveReference(base, ref);
  if (!isHttpScheme(u.Scheme)) return {};
  u.Fragment.clear();
  u.RawFragment.clear();
  u.Path = CleanPath(u.Path);
  return {String(u), true};
}

}  // namespace internal

Normalizer::Normalizer(std::string_view baseURL) : baseURL_(baseURL) {
  simpleBase_ = splitSimple(baseURL, base_) && !base_.Scheme.empty();
}

Normalized Normalizer::Normalize(std::string_view href) const {
  if (href.empty() || href.starts_with("javascript:") || href.starts_with("mailto:") ||
      href.starts_with("tel:")) {
    return {};
  }
  SimpleRef ref;
  if (simpleBase_ && splitSimple(href, ref)) return {normalizeSimple(base_, ref), true};
  return internal::NormalizeGeneral(baseURL_, href);
}

Normalized Normalize(std::string_view baseURL, std::string_view href) {
  return Normalizer(baseURL).Normalize(href);
}

bool SameHost(std::string_view baseURL, std::string_view candidate) {
  SimpleRef x;
  SimpleRef y;
  if (splitSimple(baseURL, x) && splitSimple(candidate, y)) return equalFold(x.Host, y.Host);
  auto [a, aErr] = Parse(baseURL);
  if (aErr) return false;
  auto [b, bErr] = Parse(candidate);
  if (bErr) return false;
  // Escaped and raw spellings of one host are the same host.
  return equalFold(DecodedHost(a), DecodedHost(b));
}

std::string Origin(std::string_view raw) {
  if (SimpleRef r; splitSimple(raw, r)) {
    std::string out;
    out.reserve(r.Scheme.size() + 3 + r.Host.size());
    AppendAsciiLower(out, r.Scheme);
    out += "://";
    out += r.Host;
    return out;
  }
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
