#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "http/client.h"
#include "http/test_util.h"
#include "testing/server.h"

namespace sitegauge::http {
namespace {

using testing::TestServer;
using namespace testutil;

// /r/N answers with a redirect to /r/N-1; /r/0 with a page.
void addChain(TestServer& server) {
  server.Routes().Get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.set_content("done", "text/plain");
      return;
    }
    res.status = 302;
    res.set_header("Location", "/r/" + std::to_string(n - 1));
  });
}

TEST(RedirectTest, FollowsNineRedirectsAndStopsAtTheTenth) {
  TestServer server;
  addChain(server);
  server.Routes().set_tcp_nodelay(true);
  server.Start();
  Client client;
  Session session(client);

  const FetchResult nine = session.Fetch(Req(server.Url("/r/9")));
  ASSERT_FALSE(nine.Err) << ErrText(nine);
  EXPECT_EQ(nine.Resp.StatusCode, 200);
  EXPECT_EQ(nine.Resp.Body, "done");
  EXPECT_EQ(nine.Resp.Url, server.Url("/r/0"));
  EXPECT_EQ(server.RequestCount(), 10);

  // The message names the URL the last Location leads to.
  const FetchResult ten = session.Fetch(Req(server.Url("/r/10"), Method::kHead));
  EXPECT_EQ(ErrText(ten), "Head \"" + server.Url("/r/0") + "\": stopped after 10 redirects");
  EXPECT_EQ(server.RequestCount(), 20);
  // Redirect bodies are discarded without costing the connection.
  EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST(RedirectTest, LoopEndsAfterTenRequests) {
  TestServer server;
  server.Routes().Get("/loop", [](const httplib::Request&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", "loop");
  });
  server.Routes().Get("/loop-abs", [&server](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location",
                   "http://u:pw@127.0.0.1:" + std::to_string(server.Port()) + "/loop-abs");
  });
  server.Routes().set_tcp_nodelay(true);
  server.Start();
  const std::string port = std::to_string(server.Port());
  struct Case {
    const char* label;
    std::string path;
    std::string shown;  // the URL the message names
  };
  const Case cases[] = {
      {"relative Location, resolved", "/loop", server.Url("/loop")},
      {"absolute Location, password hidden", "/loop-abs",
       "http://u:***@127.0.0.1:" + port + "/loop-abs"},
  };
  for (const Case& c : cases) {
    Client client;
    const int before = server.RequestCount();
    const FetchResult r = Get(client, server.Url(c.path));
    EXPECT_EQ(ErrText(r), "Get \"" + c.shown + "\": stopped after 10 redirects") << c.label;
    EXPECT_EQ(server.RequestCount() - before, 10) << c.label;
  }
}

TEST(RedirectTest, EveryRedirectKindKeepsTheMethod) {
  TestServer server;
  std::mutex mu;
  std::vector<std::string> seen;
  server.Routes().Get(R"(/code/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_header("Location", "/landing");
    res.set_content("moved", "text/plain");
  });
  server.Routes().Get("/landing", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    seen.push_back(req.method);
    res.set_content("here", "text/plain");
  });
  server.Routes().set_tcp_nodelay(true);
  server.Start();
  Client client;
  Session session(client);
  std::vector<std::string> want;
  for (const int code : {301, 302, 303, 307, 308}) {
    for (const Method m : {Method::kGet, Method::kHead}) {
      const FetchResult r = session.Fetch(Req(server.Url("/code/" + std::to_string(code)), m));
      ASSERT_FALSE(r.Err) << code << " " << ErrText(r);
      EXPECT_EQ(r.Resp.StatusCode, 200) << code;
      EXPECT_EQ(r.Resp.Url, server.Url("/landing")) << code;
      want.push_back(m == Method::kGet ? "GET" : "HEAD");
    }
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, want);
}

TEST(RedirectTest, RedirectStatusWithoutLocationIsTheResponse) {
  TestServer server;
  server.Routes().Get("/none", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_content("no location", "text/plain");
  });
  server.Routes().Get("/empty", [](const httplib::Request&, httplib::Response& res) {
    res.status = 308;
    res.set_header("Location", "");
  });
  server.Routes().set_tcp_nodelay(true);
  server.Start();
  Client client;
  const FetchResult none = Get(client, server.Url("/none"));
  ASSERT_FALSE(none.Err) << ErrText(none);
  EXPECT_EQ(none.Resp.StatusCode, 302);
  EXPECT_EQ(none.Resp.Status, "302 Found");
  EXPECT_EQ(none.Resp.Body, "no location");
  const FetchResult empty = Get(client, server.Url("/empty"));
  ASSERT_FALSE(empty.Err) << ErrText(empty);
  EXPECT_EQ(empty.Resp.StatusCode, 308);
}

TEST(RedirectTest, UnparsableLocationFailsWithTheCurrentUrl) {
  TestServer server;
  server.Routes().Get("/bad", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "http://a b/");
  });
  server.Routes().set_tcp_nodelay(true);
  server.Start();
  Client client;
  const FetchResult r = Get(client, server.Url("/bad"));
  EXPECT_TRUE(ErrText(r).starts_with("Get \"" + server.Url("/bad") +
                                     "\": failed to parse Location header \"http://a b/\": parse "))
      << ErrText(r);
}

TEST(RedirectTest, OneDeadlineCoversEveryHopAndTheMessageNamesTheLatestUrl) {
  Gate gate;
  TestServer server;
  server.Routes().Get("/to-slow", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/r/1?then=slow", 307);
  });
  server.Routes().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    gate.Wait();
    res.set_content("late", "text/plain");
  });
  server.Routes().Get("/r/1", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/slow", 302);
  });
  server.Routes().set_tcp_nodelay(true);
  server.Start();
  // Long enough for the two quick hops on a loaded machine; the slow one
  // waits at the gate, so the limit always runs out there.
  Client client(WithTimeout(std::chrono::milliseconds(1500)));
  const FetchResult r =
      Get(client, "http://u:secret@127.0.0.1:" + std::to_string(server.Port()) + "/to-slow");
  gate.Open();
  EXPECT_EQ(ErrText(r), "Get \"http://u:***@127.0.0.1:" + std::to_string(server.Port()) +
                            "/slow\": context deadline exceeded (Client.Timeout exceeded while "
                            "awaiting headers)");
}

// The cookies a chain's answers set go with its later requests, and no
// further: a later fetch, on the same session, starts with none.
TEST(RedirectTest, CookiesLastOneFetch) {
  TestServer server;
  std::mutex mu;
  std::vector<std::string> seen;  // the Cookie field at /check, "-" when absent
  server.Routes().Get("/set", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "session=abc; Path=/");
    res.set_redirect("/check", 302);
  });
  server.Routes().Get("/check", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    seen.push_back(req.has_header("Cookie") ? req.get_header_value("Cookie") : "-");
    res.set_content("", "text/plain");
  });
  server.Start();
  Client client;
  Session session(client);
  ASSERT_FALSE(session.Fetch(Req(server.Url("/set"))).Err);
  ASSERT_FALSE(session.Fetch(Req(server.Url("/check"))).Err);
  ASSERT_FALSE(session.Fetch(Req(server.Url("/set"), Method::kHead)).Err);
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{"session=abc", "-", "session=abc"}));
}

// A cookie check, as bot checks and consent pages make it: the page sets a
// cookie and sends the client back to itself until the cookie comes with
// the request.
TEST(RedirectTest, CookieCheckPassesAfterOneRedirect) {
  TestServer server;
  struct Case {
    const char* label;
    std::string path;      // the page, which redirects to itself
    std::string location;  // its Location while the cookie is missing
    std::string setCookie;
  };
  const Case cases[] = {
      {"relative target", "/gate/a", "/gate/a", "passed=1"},
      {"absolute target (written below)", "/gate/b", "", "passed=1; Path=/; HttpOnly"},
      {"target in the same directory", "/gate/c", "c?again", "passed=1"},
      {"cookie scoped to the page's path", "/gate/d", "/gate/d", "passed=1; Path=/gate/d"},
      {"cookie for the host's domain", "/gate/e", "/gate/e", "passed=1; Domain=127.0.0.1"},
  };
  std::mutex mu;
  std::map<std::string, int> visits;
  server.Routes().Get(R"(/gate/(\w))", [&](const httplib::Request& req, httplib::Response& res) {
    const Case* c = nullptr;
    for (const Case& each : cases) {
      if (each.path == req.path) c = &each;
    }
    {
      std::lock_guard lock(mu);
      ++visits[req.path];
    }
    if (req.get_header_value("Cookie") == "passed=1") {
      res.set_content("welcome", "text/plain");
      return;
    }
    res.set_header("Set-Cookie", c->setCookie);
    res.set_redirect(c->location.empty()
                         ? "http://127.0.0.1:" + std::to_string(server.Port()) + c->path
                         : c->location,
                     302);
  });
  server.Start();
  Client client;
  Session session(client);
  for (const Case& c : cases) {
    const FetchResult r = session.Fetch(Req(server.Url(c.path)));
    ASSERT_FALSE(r.Err) << c.label << ": " << ErrText(r);
    EXPECT_EQ(r.Resp.StatusCode, 200) << c.label;
    EXPECT_EQ(r.Resp.Body, "welcome") << c.label;
    std::lock_guard lock(mu);
    EXPECT_EQ(visits[c.path], 2) << c.label;
  }
}

// A chain that passes through another host: what 127.0.0.1 set is not sent
// to localhost, not even with a Domain naming it, and is sent again when the
// chain comes back.
TEST(RedirectTest, CookiesAreNotSentToAnotherHost) {
  TestServer server;
  std::mutex mu;
  std::vector<std::string> seen;  // host, path and the Cookie field ("-" when absent)
  auto record = [&](const httplib::Request& req) {
    std::lock_guard lock(mu);
    seen.push_back(req.get_header_value("Host").substr(0, req.get_header_value("Host").find(':')) +
                   req.path + " " +
                   (req.has_header("Cookie") ? req.get_header_value("Cookie") : "-"));
  };
  auto port = [&server] { return std::to_string(server.Port()); };
  server.Routes().Get("/start", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_header("Set-Cookie", "mine=1; Path=/");
    res.set_header("Set-Cookie", "theirs=1; Path=/; Domain=localhost");
    res.set_redirect("http://localhost:" + port() + "/away", 302);
  });
  server.Routes().Get("/away", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_header("Set-Cookie", "local=1; Path=/");
    res.set_redirect("http://127.0.0.1:" + port() + "/back", 302);
  });
  server.Routes().Get("/back", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_content("home", "text/plain");
  });
  server.Start();
  Client client;
  const FetchResult r = Get(client, server.Url("/start"));
  ASSERT_FALSE(r.Err) << ErrText(r);
  EXPECT_EQ(r.Resp.Body, "home");
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "127.0.0.1/start -",
                      "localhost/away -",
                      "127.0.0.1/back mine=1",
                  }));
}

TEST(RedirectTest, EachHopCarriesUserAgentAndRefererWithoutUserInfo) {
  TestServer server;
  std::mutex mu;
  std::vector<std::string> seen;  // path, User-Agent, Referer (or "-")
  auto record = [&](const httplib::Request& req) {
    std::lock_guard lock(mu);
    seen.push_back(req.path + " " + req.get_header_value("User-Agent") + " " +
                   (req.has_header("Referer") ? req.get_header_value("Referer") : "-"));
  };
  server.Routes().Get("/a", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.status = 301;
    res.set_header("Location", "b");
  });
  server.Routes().Get("/b", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.status = 303;
    res.set_header("Location", "/c");
  });
  server.Routes().Get("/c", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_content("end", "text/plain");
  });
  server.Routes().set_tcp_nodelay(true);
  server.Start();
  Client client;
  const std::string port = std::to_string(server.Port());
  const std::string start = "http://someone:pw@127.0.0.1:" + port + "/a?x=1";
  const FetchResult r = Get(client, start, "probe/2");
  ASSERT_FALSE(r.Err) << ErrText(r);
  EXPECT_EQ(r.Resp.Body, "end");
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "/a probe/2 -",
                      "/b probe/2 http://127.0.0.1:" + port + "/a?x=1",
                      "/c probe/2 http://127.0.0.1:" + port + "/b",
                  }));
}

}  // namespace
}  // namespace sitegauge::http
