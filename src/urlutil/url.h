// An RFC 3986 URL: parsing, reference resolution, lexical path cleaning and
// serialisation. Pure functions and plain values: safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace sitegauge::urlutil {

struct Url {
  std::string Scheme;  // lower-cased
  std::string Opaque;  // the text after "scheme:" when it does not begin with "/"
  std::string User;    // user information as written, without the "@"
  bool HasUser = false;
  std::string Host;         // host with port exactly as written (letter case and escapes kept)
  std::string Path;         // decoded
  std::string RawPath;      // the path's encoded form as written; String uses it while it is a
                            // valid encoding of Path, so code that changes Path need not touch it
  std::string RawQuery;     // exactly as written, without the "?"
  bool ForceQuery = false;  // the text ended in a bare "?"
  std::string Fragment;     // decoded
  std::string RawFragment;  // the fragment's encoded form as written, used as RawPath is
};

struct ParseResult {
  Url Value;
  // Names the text and the reason, e.g. `parse "http://a b/": invalid character " " in host name`.
  std::optional<Error> Err;
};

// Parses an absolute URL or a relative reference. Rejects ASCII control
// characters, malformed percent escapes outside the query (an opaque part
// included), a malformed host or port, bad user information and a colon in
// the first segment of a relative path. The query is carried as written and
// not checked.
[[nodiscard]] ParseResult Parse(std::string_view text);

// RFC 3986 section 5.2 resolution of ref against base, dot segments removed.
// A reference with neither path nor query keeps the base's query; an empty
// authority ("//") counts as none.
[[nodiscard]] Url ResolveReference(const Url& base, const Url& ref);

// The serialised form of u: the text sent on the wire. An empty path after a
// host is written as nothing, a rootless one gets a "/".
[[nodiscard]] std::string String(const Url& u);

// The serialised form with any password written as "***".
[[nodiscard]] std::string Redacted(const Url& u);

// The path in encoded form: RawPath when it is a valid encoding of Path, else
// Path escaped. May point into u or into scratch.
[[nodiscard]] std::string_view EscapedPath(const Url& u, std::string& scratch);

// The lexical clean form of a slash-separated path: runs of slashes become one,
// "." segments go, ".." removes itself and the segment before it (and is dropped
// at the start of a rooted path), no trailing slash except for "/", and "."
// for an empty result.
[[nodiscard]] std::string CleanPath(std::string_view path);

// u.Host with its escapes (of non-ASCII bytes, and an IPv6 zone's "%25") decoded.
[[nodiscard]] std::string DecodedHost(const Url& u);

// The host name without port or brackets, escapes decoded; and the port ("" when none).
[[nodiscard]] std::string Hostname(const Url& u);
[[nodiscard]] std::string_view Port(const Url& u);

}  // namespace sitegauge::urlutil
