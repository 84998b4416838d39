// Name lookups as the client makes them, observed through a resolver on
// loopback that says no to every name, at once or never.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "http/client.h"
#include "http/test_util.h"
#include "testing/doh_resolver.h"
#include "testing/server.h"

namespace sitegauge::http {
namespace {

using namespace testutil;
using namespace std::chrono_literals;

using Resolver = testing::DohResolver;

ClientOptions through(const Resolver& dns, std::chrono::nanoseconds timeout = 5s,
                      std::map<std::string, std::string> env = {}) {
  ClientOptions o;
  o.Timeout = timeout;
  o.Environment = std::move(env);
  return testing::ResolvingThrough(dns, std::move(o));
}

// 30 links to a host that does not resolve, each checked with HEAD and then
// GET by several workers: once one lookup has failed, no session asks again,
// and every request fails with that lookup's error.
TEST(LookupTest, FailedLookupIsRememberedForEverySession) {
  Resolver dns;
  Client client(through(dns));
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
  Client client(through(dns));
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
  Client client(through(dns, 300ms));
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
  Client client(through(dns, 5s, {{"HTTP_PROXY", "127.0.0.1:" + std::to_string(proxy.Port())}}));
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
