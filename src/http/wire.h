// How a URL goes on the wire. A URL's text keeps its path and query as they
// were written; a request needs a request-target holding only the bytes
// RFC 9112 allows there. Pure functions: safe from any thread.
#pragma once

#include <string>

#include "urlutil/url.h"

namespace sitegauge::http {

// The origin-form request-target of u: its path ("/" when empty) and query,
// without the fragment, with every byte that may not stand there written as an
// upper-case percent escape. Escapes already written are kept as they are.
[[nodiscard]] std::string RequestTarget(const urlutil::Url& u);

}  // namespace sitegauge::http
