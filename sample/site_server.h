// The sample site's server: a directory of static pages on a free loopback
// port, beside a second, "external" host on another. Text files are served
// with {{ORIGIN}} and {{EXTERNAL}} replaced by the two origins, so absolute
// links and sitemap entries carry the ports chosen at start.
// Start and Stop belong to one thread; requests are served on the servers' own
// threads from content that never changes after Start.
#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "common/error.h"

namespace sitegauge::sample {

class SampleServer {
 public:
  SampleServer() = default;
  ~SampleServer() { Stop(); }
  SampleServer(const SampleServer&) = delete;
  SampleServer& operator=(const SampleServer&) = delete;

  // Loads siteDir and starts both hosts; returns once both accept connections.
  // Each answer of the main host waits `latency` first, as a distant server's
  // would, so that a run lasts long enough to show its progress line.
  [[nodiscard]] std::optional<Error> Start(const std::string& siteDir,
                                           std::chrono::milliseconds latency = {});
  void Stop();

  // "http://127.0.0.1:PORT", without a trailing slash.
  [[nodiscard]] const std::string& Origin() const { return origin_; }
  [[nodiscard]] const std::string& External() const { return external_; }

  struct Entry {
    int Status = 200;
    std::string ContentType;
    std::string Body;
    std::string Location;  // set for redirects
  };

 private:
  std::optional<Error> load(const std::string& siteDir);

  httplib::Server main_;
  httplib::Server externalHost_;
  int mainFd_ = -1;  // the listening sockets, owned by the servers
  int externalFd_ = -1;
  std::jthread mainThread_;
  std::jthread externalThread_;
  std::string origin_;
  std::string external_;
  std::map<std::string, Entry> routes_;  // path → response; read-only once serving
  Entry notFound_;
};

}  // namespace sitegauge::sample
