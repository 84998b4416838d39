// The cookies of one fetch (RFC 6265): what the answers of a redirect chain
// set, sent back on the chain's later requests by the cookie rules' host,
// path and Secure matching. A jar lives for one fetch and is kept nowhere
// else, so no public-suffix list is needed: nothing set here outlives the
// chain it was set in. Plain values, used by one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitegauge::http {

using CookieTime = std::chrono::sys_seconds;

// Where a request goes, as the cookie rules see it.
struct CookieOrigin {
  std::string_view Host;  // the host in its wire form, lower-cased (an IPv6 literal in brackets)
  std::string_view Path;  // the request-target's path, as sent (no query)
  bool Secure = false;    // the request goes over https
};

// A cookie-date (RFC 6265 section 5.1.1), in the lenient form the rules
// read: nullopt when it is none.
[[nodiscard]] std::optional<CookieTime> ParseCookieDate(std::string_view text);

// Whether host domain-matches domain (both lower-cased): the same, or a host
// name (not an IP address) that ends in "." followed by domain.
[[nodiscard]] bool DomainMatch(std::string_view host, std::string_view domain);

// The path a cookie without a Path attribute takes from the request's path:
// its directory, "/" at the top.
[[nodiscard]] std::string DefaultCookiePath(std::string_view requestPath);

// Whether a request for requestPath carries a cookie whose path is cookiePath.
[[nodiscard]] bool PathMatch(std::string_view requestPath, std::string_view cookiePath);

class CookieJar {
 public:
  // Takes one Set-Cookie field value of an answer from `from`, received at
  // now. One that is malformed, or whose Domain does not cover the host that
  // set it, is ignored; one already expired removes its namesake.
  void Take(std::string_view setCookie, const CookieOrigin& from, CookieTime now);

  // The Cookie field value for a request to `to` at now: the matching
  // cookies, longest path first, then oldest first; "" when none matches.
  [[nodiscard]] std::string For(const CookieOrigin& to, CookieTime now) const;

  [[nodiscard]] bool Empty() const { return cookies_.empty(); }

 private:
  struct Cookie {
    std::string Name;
    std::string Value;
    std::string Domain;
    std::string Path;
    CookieTime Expiry;
    std::uint64_t Created = 0;  // order of arrival; a replaced cookie keeps its own
    bool HostOnly = true;
    bool Secure = false;
  };
  std::vector<Cookie> cookies_;
  std::uint64_t arrivals_ = 0;
};

}  // namespace sitegauge::http
