// Proxy selection from the standard environment variables (HTTP_PROXY,
// HTTPS_PROXY, NO_PROXY, their lower-case forms, and REQUEST_METHOD for CGI).
// Built once; afterwards immutable and safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "urlutil/url.h"

namespace sitegauge::http {

struct ProxyChoice {
  std::string Proxy;         // the proxy URL for libcurl; empty: connect directly
  std::optional<Error> Err;  // set when the request must not be sent at all
};

class ProxyConfig {
 public:
  // Looks every variable up through `getenv`, which returns "" for an unset one.
  static ProxyConfig FromEnvironment(const std::function<std::string(const char*)>& getenv);

  // host: url's host name as it goes on the wire (AsciiHost), which is what
  // NO_PROXY entries are matched against.
  [[nodiscard]] ProxyChoice ForUrl(const urlutil::Url& url, std::string_view host) const;

 private:
  struct DomainMatch {
    std::string Suffix;  // lower case, begins with "."
    std::string Port;    // "" matches every port
    bool MatchHost;      // also matches the bare domain without the dot
  };
  struct IpMatch {
    unsigned char Addr[16];
    int PrefixBits;    // 128 for an exact address
    std::string Port;  // "" matches every port
  };

  [[nodiscard]] bool useProxy(std::string_view host, std::string_view port) const;

  std::string httpProxy_;   // "" when unset or unusable
  std::string httpsProxy_;  // "" when unset or unusable
  bool cgi_ = false;
  bool noProxyAll_ = false;
  std::vector<DomainMatch> domains_;
  std::vector<IpMatch> ips_;
};

}  // namespace sitegauge::http
