// Name lookups as the client makes them, observed through a resolver on
// loopback: a DNS-over-HTTPS server that says no to every name, at once or
// never.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/client.h"
#include "http/test_util.h"
#include "testing/server.h"

namespace sitegauge::http {
namespace {

using namespace testutil;
using namespace std::chrono_literals;

const std::string kData = SITEGAUGE_HTTP_TESTDATA;

// Answers every query NXDOMAIN, or (held) only once the test ends.
class Resolver {
 public:
  explicit Resolver(bool held = false)
      : held_(held),
        server_((kData + "/localhost.pem").c_str(), (kData + "/localhost.key").c_str()) {
    server_.Post("/dns-query", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string& q = req.body;
      {
        std::lock_guard lock(mu_);
        ++asked_[NameOf(q) + (TypeOf(q) == 28 ? " AAAA" : " A")];
      }
      if (held_) gate_.Wait();
      if (q.size() < 12) {
        res.status = 400;
        return;
      }
      std::string answer = q;
      answer[2] = static_cast<char>(0x81);  // a response; recursion desired
      answer[3] = static_cast<char>(0x83);  // recursion available; NXDOMAIN
      for (int i = 6; i < 12; ++i) answer[i] = 0;
      res.set_content(answer, "application/dns-message");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { server_.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
  }
  ~Resolver() {
    gate_.Open();
    server_.stop();
    thread_.join();
  }
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // Lets held answers go, and answers at once from now on.
  void Release() { gate_.Open(); }
  [[nodiscard]] std::string Url() const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/dns-query";
  }
  // How often each "name type" was asked.
  [[nodiscard]] std::map<std::string, int> Asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  // The question's name, labels joined by dots.
  static std::string NameOf(const std::string& q) {
    std::string name;
    for (std::size_t p = 12; p < q.size() && q[p] != 0;) {
      const auto n = static_cast<unsigned char>(q[p]);
      if (!name.empty()) name += '.';
      name += q.substr(p + 1, n);
      p += 1 + n;
    }
    return name;
  }
  static int TypeOf(const std::string& q) {
    const std::size_t end = q.find('\0', 12);
    if (end == std::string::npos || end + 2 >= q.size()) return 0;
    return static_cast<unsigned char>(q[end + 1]) << 8 | static_cast<unsigned char>(q[end + 2]);
  }

  const bool held_;
  Gate gate_;  // declared before the server: handlers wait on it
  httplib::SSLServer server_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, int> asked_;  // protected by mu_
  std::jthread thread_;
};

ClientOptions Through(const Resolver& dns, std::chrono::nanoseconds timeout = 5s,
                      std::map<std::string, std::string> env = {}) {
  ClientOptions o;
  o.Timeout = timeout;
  o.DohUrl = dns.Url();
  env.emplace("SSL_CERT_FILE", kData + "/ca.pem");  // for the resolver's own certificate
  o.Environment = std::move(env);
  return o;
}

// 30 links to a host that does not resolve, each checked with HEAD and then
// GET by several workers: once one lookup has failed, no session asks again,
// and every request fails with that lookup's error.
TEST(LookupTest, FailedLookupIsRememberedForEverySession) {
  Resolver dns;
  Client client(Through(dns));
  auto want = [](Method m, const std::string& url) {
    return std::string(m == Method::kHead ? "Head" : "Get") + " \"" + url +
           "\": dial tcp: lookup gone.invalid: no such host";
  };
  {
    Session first(client);
    const FetchResult r = first.Fetch(Req("http://gone.invalid/page0", Method::kHead));
    EXPECT_EQ(ErrText(r), want(Method::kHead, "http://gone.invalid/page0"));
  }
  std::mutex mu;
  std::vector<std::string> unexpected;
  int failed = 0;
  {
    std::vector<std::jthread> workers;
    for (int w = 0; w < 3; ++w) {
      workers.emplace_back([&, w] {
        Session session(client);
        for (int i = w; i < 30; i += 3) {
          const std::string url = "http://gone.invalid/page" + std::to_string(i);
          for (const Method m : {Method::kHead, Method::kGet}) {
            const FetchResult r = session.Fetch(Req(url, m));
            std::lock_guard lock(mu);
            ++failed;
            if (ErrText(r) != want(m, url)) unexpected.push_back(ErrText(r));
          }
        }
      });
    }
  }
  EXPECT_EQ(failed, 60);
  EXPECT_EQ(unexpected, std::vector<std::string>{});
  EXPECT_EQ(dns.Asked(),
            (std::map<std::string, int>{{"gone.invalid A", 1}, {"gone.invalid AAAA", 1}}));
}

TEST(LookupTest, EachHostHasItsOwnLookupInItsAsciiForm) {
  Resolver dns;
  Client client(Through(dns));
  Session session(client);
  for (int i = 0; i < 3; ++i) {
    for (const char* url : {"http://gone.invalid/", "https://b\u00fccher.invalid/x"}) {
      (void)session.Fetch(Req(url));
    }
  }
  const FetchResult r = session.Fetch(Req("http://b\u00fccher.invalid:81/"));
  EXPECT_EQ(ErrText(r),
            "Get \"http://b\u00fccher.invalid:81/\": dial tcp: lookup "
            "xn--bcher-kva.invalid: no such host");
  EXPECT_EQ(dns.Asked(), (std::map<std::string, int>{{"gone.invalid A", 1},
                                                     {"gone.invalid AAAA", 1},
                                                     {"xn--bcher-kva.invalid A", 1},
                                                     {"xn--bcher-kva.invalid AAAA", 1}}));
}

// A resolver that never answers is the costly case: each request would wait
// out the whole time limit.
TEST(LookupTest, LookupThatRunsOutOfTimeIsRemembered) {
  Resolver dns(/*held=*/true);
  Client client(Through(dns, 300ms));
  Session session(client);
  const FetchResult first = session.Fetch(Req("http://slow.invalid/a"));
  EXPECT_EQ(ErrText(first),
            "Get \"http://slow.invalid/a\": context deadline exceeded (Client.Timeout exceeded "
            "while awaiting headers)");
  dns.Release();  // what is asked from now on is answered at once
  const FetchResult second = session.Fetch(Req("http://slow.invalid/b", Method::kHead));
  EXPECT_EQ(ErrText(second),
            "Head \"http://slow.invalid/b\": context deadline exceeded (Client.Timeout exceeded "
            "while awaiting headers)");
  EXPECT_EQ(dns.Asked().at("slow.invalid A"), 1);
}

// Through a proxy the proxy resolves: what failed directly is still asked of it.
TEST(LookupTest, RequestsThroughAProxyAreNotHeldBack) {
  Resolver dns;
  testing::TestServer proxy;
  proxy.Routes().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("via proxy", "text/plain");
  });
  proxy.Start();
  Client client(Through(dns, 5s, {{"HTTP_PROXY", "127.0.0.1:" + std::to_string(proxy.Port())}}));
  Session session(client);
  const FetchResult direct = session.Fetch(Req("https://gone.invalid/"));
  EXPECT_EQ(ErrText(direct),
            "Get \"https://gone.invalid/\": dial tcp: lookup gone.invalid: no such host");
  for (int i = 0; i < 2; ++i) {
    const FetchResult proxied = session.Fetch(Req("http://gone.invalid/"));
    ASSERT_FALSE(proxied.Err) << ErrText(proxied);
    EXPECT_EQ(proxied.Resp.Body, "via proxy");
  }
  EXPECT_EQ(proxy.RequestCount(), 2);
}

}  // namespace
}  // namespace sitegauge::http
