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
  std::string Host;     // host with port, as written
  std::string Path;     // decoded
  std::string RawPath;  // the path's encoded form as written
  std::string RawQuery;  // exactly as written, without the "?"
  bool ForceQuery = false;  // the text ended in a bare "?"
  std::string Fragment;  // decoded
  std::string RawFragment;  // the fragment's encoded form as written
};

struct ParseResult {
  Url Value;
  // Names the text and the reason, e.g. `parse "http://a b/": invalid character " " in host name`.
  std::optional<Error> Err;
};

[[nodiscard]] ParseResult Parse(std::string_view text);

// RFC 3986 section 5.2 resolution of ref against base, dot segments removed.
[[nodiscard]] Url ResolveReference(const Url& base, const Url& ref);

// The serialised form of u.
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

// The host without port, and the port ("" when none), of u.Host.
[[nodiscard]] std::string_view Hostname(const Url& u);
[[nodiscard]] std::string_view Port(const Url& u);

}  // namespace sitegauge::urlutil
