// How a URL goes on the wire. A URL's text keeps its host and path as they were
// written; a request needs the host in its IDNA ASCII form (for the connection,
// the Host header or :authority, SNI, a CONNECT line and a proxy's absolute
// form) and a request-target holding only the bytes RFC 9112 allows there.
// Pure functions: safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "urlutil/url.h"

namespace sitegauge::http {

struct WireHost {
  std::string Name;          // ASCII; an IPv6 literal keeps its brackets
  std::optional<Error> Err;  // set when the host has no IDNA form
};

// The host name of u as it is looked up and sent: escapes decoded and, when it
// is not ASCII, its IDNA ASCII form by UTS #46 non-transitional processing
// (what browsers use: "faß" stays distinct from "fass"). An ASCII name goes out
// as written.
[[nodiscard]] WireHost AsciiHost(const urlutil::Url& u);

// host followed by ":port" when u has a port written.
[[nodiscard]] std::string Authority(std::string_view host, const urlutil::Url& u);

// The origin-form request-target of u: its path ("/" when empty) and query,
// without the fragment, with every byte that may not stand there written as an
// upper-case percent escape. Escapes already written are kept as they are.
[[nodiscard]] std::string RequestTarget(const urlutil::Url& u);

}  // namespace sitegauge::http
