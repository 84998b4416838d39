#include "http/redirect.h"

#include "http/messages.h"
#include "http/wire.h"

namespace sitegauge::http {
namespace {

// The previous URL as a Referer, as it went on the wire (host is its wire
// form): no user information, no fragment, and none from https to http.
std::string refererFor(const urlutil::Url& previous, std::string_view host,
                       const urlutil::Url& next) {
  if (previous.Scheme == "https" && next.Scheme == "http") return {};
  return previous.Scheme + "://" + Authority(host, previous) + RequestTarget(previous);
}

}  // namespace

bool IsRedirect(int status, const Headers& headers) {
  return (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
         !headers.Get("Location").empty();
}

RedirectStep FollowRedirect(Method method, std::string_view shown, const urlutil::Url& current,
                            std::string_view host, std::string_view location, int sent) {
  RedirectStep step;
  auto [ref, refErr] = urlutil::Parse(location);
  if (refErr) {
    step.Err = FetchFailure(method, shown, BadLocation(location, refErr->Message));
    return step;
  }
  step.Next = urlutil::ResolveReference(current, ref);
  if (sent >= kMaxRequests) {
    // Named as the request that is not sent would have been: resolved, so
    // that a relative Location ("/") still says where it led.
    step.Err = FetchFailure(method, urlutil::Redacted(step.Next), TooManyRedirects(kMaxRequests));
    return step;
  }
  step.Referer = refererFor(current, host, step.Next);
  return step;
}

}  // namespace sitegauge::http
