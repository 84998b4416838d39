// A DNS-over-HTTPS resolver on loopback that answers every query NXDOMAIN:
// at once, after a delay, or, when held, only once released. A client sent to
// it (ResolvingThrough) never asks the system's resolver, so a test that looks
// up a name that does not exist stays on loopback; and it counts what it is
// asked. It serves the client tests' localhost certificate, which the client
// is told to trust. Thread-safe.
#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "http/client.h"
#include "testing/gate.h"

namespace sitegauge::testing {

class DohResolver {
 public:
  explicit DohResolver(bool held = false, std::chrono::milliseconds delay = {});
  ~DohResolver();
  DohResolver(const DohResolver&) = delete;
  DohResolver& operator=(const DohResolver&) = delete;

  // Lets held answers go, and answers at once from now on.
  void Release() { gate_.Open(); }
  [[nodiscard]] std::string Url() const;
  // The certificate authority that signed the resolver's certificate.
  [[nodiscard]] static std::string CaFile();
  // How often each "name type" was asked ("gone.invalid A", "gone.invalid AAAA").
  [[nodiscard]] std::map<std::string, int> Asked() const;

 private:
  const bool held_;
  const std::chrono::milliseconds delay_;
  Gate gate_;  // declared before the server: handlers wait on it
  httplib::SSLServer server_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, int> asked_;  // protected by mu_
  std::jthread thread_;
};

// options, with names looked up through dns and its certificate trusted. The
// variables the client reads become options.Environment (empty when unset),
// so the process's proxy settings cannot send a loopback test elsewhere.
inline http::ClientOptions ResolvingThrough(const DohResolver& dns,
                                            http::ClientOptions options = {}) {
  options.DohUrl = dns.Url();
  if (!options.Environment) options.Environment.emplace();
  options.Environment->emplace("SSL_CERT_FILE", DohResolver::CaFile());
  return options;
}

}  // namespace sitegauge::testing
