/*
 * Serves DNS queries posted over TLS by turning each query's own bytes into its reply, so the ID
 * and question match without being rebuilt. The handler counts the question under mu_, then waits
 * on the gate if held, then sleeps for any delay, so Asked already shows a query whose answer is
 * still pending.
 */
#include "testing/doh_resolver.h"

#include <cstddef>

namespace sitegauge::testing {
namespace {

const std::string kCerts = SITEGAUGE_TEST_CERTS;

// The question's name, labels joined by dots.
std::string nameOf(const std::string& q) {
  // Labels start after the 12-byte header, each led by its length: 4 "gone" 7 "invalid" 0 gives
  // "gone.invalid".
  std::string name;
  for (std::size_t p = 12; p < q.size() && q[p] != 0;) {
    const auto n = static_cast<unsigned char>(q[p]);
    if (!name.empty()) name += '.';
    name += q.substr(p + 1, n);
    p += 1 + n;
  }
  return name;
}

int typeOf(const std::string& q) {
  // The type is the two big-endian bytes after the name's closing zero: 0x00 0x1c gives 28,
  // counted as AAAA. A query cut short gives 0.
  const std::size_t end = q.find('\0', 12);
  if (end == std::string::npos || end + 2 >= q.size()) return 0;
  return static_cast<unsigned char>(q[end + 1]) << 8 | static_cast<unsigned char>(q[end + 2]);
}

}  // namespace

DohResolver::DohResolver(bool held, std::chrono::milliseconds delay)
    : held_(held),
      delay_(delay),
      server_((kCerts + "/localhost.pem").c_str(), (kCerts + "/localhost.key").c_str()) {
  server_.Post("/dns-query", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string& q = req.body;
    {
      std::lock_guard lock(mu_);
      ++asked_[nameOf(q) + (typeOf(q) == 28 ? " AAAA" : " A")];
    }
    if (held_) gate_.Wait();
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    if (q.size() < 12) {
      res.status = 400;
      return;
    }
    std::string answer = q;
    answer[2] = static_cast<char>(0x81);  // a response; recursion desired
    answer[3] = static_cast<char>(0x83);  // recursion available; NXDOMAIN
    // Clears the answer, authority and additional counts; the question count in bytes 4 and 5
    // stays.
    for (int i = 6; i < 12; ++i) answer[i] = 0;
    res.set_content(answer, "application/dns-message");
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::jthread([this] { server_.listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

DohResolver::~DohResolver() {
  // Opened first, since a handler still waiting on the gate would hold up the join.
  gate_.Open();
  server_.stop();
  thread_.join();
}

std::string DohResolver::Url() const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/dns-query";
}

std::string DohResolver::CaFile() { return kCerts + "/ca.pem"; }

std::map<std::string, int> DohResolver::Asked() const {
  std::lock_guard lock(mu_);
  return asked_;
}

}  // namespace sitegauge::testing
