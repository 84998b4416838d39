/*
 * Turns the proxy environment variables into one answer per URL: a proxy URL for libcurl, a direct
 * connection or an error. FromEnvironment does the parsing once, reducing each NO_PROXY entry to
 * an address prefix or a domain suffix; ForUrl then picks a proxy by scheme and lets useProxy
 * overrule it. Both steps lower the case, strip brackets and hold addresses as 16 bytes, so
 * matching is a plain comparison. Entries that cannot be parsed are dropped without an error.
 */
#include "http/proxy.h"

#include <arpa/inet.h>

#include <cstring>

#include "common/strings.h"
#include "http/messages.h"

namespace sitegauge::http {
namespace {

std::string_view trimAsciiSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' ||
                        s.front() == '\r' || s.front() == '\v' || s.front() == '\f')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' ||
                        s.back() == '\r' || s.back() == '\v' || s.back() == '\f')) {
    s.remove_suffix(1);
  }
  return s;
}

// "[::1]" becomes "::1". The size test also keeps front and back off an empty view.
std::string_view stripBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

// An IPv4 address is kept in its IPv4-mapped IPv6 form, so that both families
// compare in one representation.
bool parseIp(std::string_view text, unsigned char out[16]) {
  // inet_pton needs a terminated string, which a view does not promise.
  const std::string s(stripBrackets(text));
  unsigned char v4[4];
  if (inet_pton(AF_INET, s.c_str(), v4) == 1) {
    std::memset(out, 0, 10);
    out[10] = 0xff;
    out[11] = 0xff;
    std::memcpy(out + 12, v4, 4);
    return true;
  }
  return inet_pton(AF_INET6, s.c_str(), out) == 1;
}

bool isV4Mapped(const unsigned char a[16]) {
  static const unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a, kPrefix, 12) == 0;
}

bool isLoopback(const unsigned char a[16]) {
  if (isV4Mapped(a)) return a[12] == 127;
  static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(a, kLoopback6, 16) == 0;
}

// bits must lie in 0 to 128. At 128 the whole array has been compared and rest is 0, so a[16] is
// not touched.
bool prefixEqual(const unsigned char a[16], const unsigned char b[16], int bits) {
  const int bytes = bits / 8;
  if (std::memcmp(a, b, static_cast<std::size_t>(bytes)) != 0) return false;
  const int rest = bits % 8;
  if (rest == 0) return true;
  // For 108 bits, 13 bytes are equal and rest is 4: 0xff << 4 is 0xff0, cut by the cast to 0xf0,
  // the upper half of byte 13.
  const auto mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (a[bytes] & mask) == (b[bytes] & mask);
}

// A NO_PROXY entry as "host:port" or "[v6]:port", the port as written (it is
// only compared); false when there is no port part, as for a bare IPv6
// address. Unlike a URL's host, the text is unchecked, so one colon decides.
bool splitNoProxyEntry(std::string_view s, std::string_view& host, std::string_view& port) {
  if (!s.empty() && s.front() == '[') {
    const auto close = s.find(']');
    // "[::1]" alone has no port and gives false; "[::1]:80" gives "::1" and "80".
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') {
      return false;
    }
    host = s.substr(1, close - 1);
    port = s.substr(close + 2);
    return true;
  }
  const auto colon = s.find(':');
  // A second colon means a bare IPv6 address. On false, host and port stay untouched, and the
  // caller relies on that.
  if (colon == std::string_view::npos || s.find(':', colon + 1) != std::string_view::npos) {
    return false;
  }
  host = s.substr(0, colon);
  port = s.substr(colon + 1);
  return true;
}

// A proxy value without a usable scheme is taken as an http proxy. An
// unusable value leaves the proxy unset.
std::string parseProxyValue(std::string_view value) {
  if (value.empty()) return {};
  auto usable = [](const urlutil::ParseResult& p) {
    const auto& s = p.Value.Scheme;
    return !p.Err && !p.Value.Host.empty() && (s == "http" || s == "https" || s == "socks5");
  };
  auto parsed = urlutil::Parse(value);
  if (!usable(parsed)) parsed = urlutil::Parse("http://" + std::string(value));
  if (!usable(parsed)) return {};
  urlutil::Url u = parsed.Value;
  // Names are resolved by the proxy, as the other clients of these variables do.
  if (u.Scheme == "socks5") u.Scheme = "socks5h";
  u.Path.clear();
  u.RawPath.clear();
  u.RawQuery.clear();
  u.ForceQuery = false;
  u.Fragment.clear();
  return urlutil::String(u);
}

}  // namespace

ProxyConfig ProxyConfig::FromEnvironment(const std::function<std::string(const char*)>& getenv) {
  auto either = [&](const char* upper, const char* lower) {
    // A variable set to "" counts as unset, so the lower-case one is asked.
    std::string v = getenv(upper);
    return v.empty() ? getenv(lower) : v;
  };
  ProxyConfig c;
  c.httpProxy_ = parseProxyValue(either("HTTP_PROXY", "http_proxy"));
  c.httpsProxy_ = parseProxyValue(either("HTTPS_PROXY", "https_proxy"));
  c.cgi_ = !getenv("REQUEST_METHOD").empty();

  const std::string noProxy = either("NO_PROXY", "no_proxy");
  // rest points into noProxy, which has to outlive the loop.
  std::string_view rest = noProxy;
  while (true) {
    const auto comma = rest.find(',');
    const std::string entry = AsciiLower(trimAsciiSpace(rest.substr(0, comma)));
    if (!entry.empty()) {
      // "*" makes the other entries pointless: those before it are cleared, those after it are not
      // read.
      if (entry == "*") {
        c.noProxyAll_ = true;
        c.domains_.clear();
        c.ips_.clear();
        break;
      }
      IpMatch ip{};
      const auto slash = entry.find('/');
      // An entry with a slash is a CIDR range or nothing; it is not tried as a host name.
      if (slash != std::string::npos) {
        // CIDR: address/prefix-length.
        const std::string bitsText = entry.substr(slash + 1);
        // At most three digits keep bits below 1000, so the sum cannot overflow.
        if (parseIp(entry.substr(0, slash), ip.Addr) && !bitsText.empty() && bitsText.size() <= 3 &&
            bitsText.find_first_not_of("0123456789") == std::string::npos) {
          int bits = 0;
          for (const char ch : bitsText) bits = bits * 10 + (ch - '0');
          // The family is read from the text, because parseIp gives both the same form.
          const bool v4 = entry.substr(0, slash).find(':') == std::string::npos;
          if ((v4 && bits <= 32) || (!v4 && bits <= 128)) {
            ip.PrefixBits = v4 ? bits + 96 : bits;
            c.ips_.push_back(ip);
          }
        }
      } else {
        std::string_view host = entry;
        std::string_view port;
        std::string_view h;
        std::string_view p;
        bool skip = false;
        if (splitNoProxyEntry(entry, h, p)) {
          if (h.empty()) skip = true;
          host = h;
          port = p;
        }
        host = stripBrackets(host);
        if (!skip && parseIp(host, ip.Addr)) {
          ip.PrefixBits = 128;
          ip.Port = std::string(port);
          c.ips_.push_back(ip);
        } else if (!skip && !host.empty()) {
          // "*.example.com" becomes ".example.com", which matches subdomains only.
          if (host.starts_with("*.")) host.remove_prefix(1);
          DomainMatch d;
          // "example.com" is kept as ".example.com" with MatchHost set, so the bare name matches
          // as well.
          d.MatchHost = host.front() != '.';
          d.Suffix = d.MatchHost ? "." + std::string(host) : std::string(host);
          d.Port = std::string(port);
          c.domains_.push_back(std::move(d));
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return c;
}

// Localhost and loopback addresses go direct whatever NO_PROXY says. port must be filled in
// already, as ports are compared as text.
bool ProxyConfig::useProxy(std::string_view host, std::string_view port) const {
  const std::string name = AsciiLower(stripBrackets(host));
  if (name == "localhost") return false;
  unsigned char addr[16];
  const bool isIp = parseIp(name, addr);
  if (isIp && isLoopback(addr)) return false;
  if (noProxyAll_) return false;
  if (isIp) {
    for (const auto& m : ips_) {
      if (prefixEqual(m.Addr, addr, m.PrefixBits) && (m.Port.empty() || m.Port == port)) {
        return false;
      }
    }
  }
  for (const auto& m : domains_) {
    // The leading dot in Suffix keeps "badexample.com" from matching "example.com".
    const bool suffix = name.size() >= m.Suffix.size() &&
                        name.compare(name.size() - m.Suffix.size(), m.Suffix.size(), m.Suffix) == 0;
    const bool exact =
        m.MatchHost && std::string_view(name) == std::string_view(m.Suffix).substr(1);
    if ((suffix || exact) && (m.Port.empty() || m.Port == port)) return false;
  }
  return true;
}

ProxyChoice ProxyConfig::ForUrl(const urlutil::Url& url, std::string_view host) const {
  const std::string* proxy = nullptr;
  if (url.Scheme == "https") {
    proxy = &httpsProxy_;
  } else if (url.Scheme == "http") {
    proxy = &httpProxy_;
    // CGI passes a request header named Proxy on as HTTP_PROXY, so the variable may not be the
    // operator's. This precedes useProxy, so even loopback URLs are refused.
    if (!proxy->empty() && cgi_) {
      return {{}, Error{std::string(kProxyInCgi)}};
    }
  }
  if (proxy == nullptr || proxy->empty()) return {};
  std::string_view port = urlutil::Port(url);
  if (port.empty()) port = url.Scheme == "https" ? "443" : "80";
  if (!useProxy(host, port)) return {};
  return {*proxy, std::nullopt};
}

}  // namespace sitegauge::http
