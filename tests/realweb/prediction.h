// What the fixture site predicts for a run of the tool over it, and the
// checks of a run's evidence against that prediction: the JSON report, the
// server's access log and the proxy's record. Each difference is kept under
// the fixture case it belongs to, so that a failure names the behaviour that
// broke.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "realweb/json_reader.h"

namespace sitegauge::realweb {

// The differences found, each line under the fixture case it belongs to, so
// that a failure names the behaviour that broke.
class Problems {
 public:
  void Add(std::string_view fixtureCase, std::string line) {
    if (!fixtureCase.empty()) cases_.insert(std::string(fixtureCase));
    lines_.push_back(std::move(line));
  }
  [[nodiscard]] bool Empty() const { return lines_.empty(); }
  [[nodiscard]] std::string Text() const {
    std::string out;
    if (!cases_.empty()) {
      out += "cases that fail:\n";
      for (const auto& c : cases_) out += "  " + c + "\n";
    }
    out += "details:\n";
    for (const auto& l : lines_) out += "  " + l + "\n";
    return out;
  }

 private:
  std::set<std::string> cases_;
  std::vector<std::string> lines_;
};

enum class LogStyle {
  kFields,     // "PROTOCOL METHOD STATUS TARGET", one request a line
  kCaddyJson,  // Caddy's JSON access log
};

// One request that reached the proxy.
struct ProxiedRequest {
  std::string RequestLine;
  std::string Host;  // the Host header's value
};

// The report of a run over the site served at `origin` (scheme://host:port).
void CheckReport(const JsonValue& report, const std::string& origin, Problems& problems);

// The server's access log of the run: every request in the protocol the run is
// about (HTTP/2 over TLS, else HTTP/1.1), HEAD really refused, and no request
// it could not read.
void CheckAccessLog(const std::string& log, LogStyle style, bool tls, Problems& problems);

// The one request the site leads to another host: the proxy must have been
// asked for it under that host's IDNA name.
void CheckProxy(const std::vector<ProxiedRequest>& seen, Problems& problems);

}  // namespace sitegauge::realweb
