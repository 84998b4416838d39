// The redirect policy of a fetch: which responses are followed, how many
// requests one fetch may send, and what the next request carries (its URL and
// Referer). Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "http/types.h"
#include "urlutil/url.h"

namespace sitegauge::http {

// Most requests one fetch sends. A fetch whose every request is answered by a
// redirect stops with as many redirects received.
inline constexpr int kMaxRequests = 10;

// Whether a response with this status and headers is followed.
[[nodiscard]] bool IsRedirect(int status, const Headers& headers);

struct RedirectStep {
  urlutil::Url Next;
  std::string Referer;       // "" when none is sent
  std::optional<Error> Err;  // set when the fetch ends here
};

// The request after a redirect from current (whose host in its wire form is
// host, shown in messages as shown) to location, when sent requests have been
// made so far.
[[nodiscard]] RedirectStep FollowRedirect(Method method, std::string_view shown,
                                          const urlutil::Url& current, std::string_view host,
                                          std::string_view location, int sent);

}  // namespace sitegauge::http
