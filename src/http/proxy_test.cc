/*
 * Tests proxy selection at two levels. A table runs ProxyConfig alone on made-up environments; the
 * other tests send requests through a Client to local servers that act as proxy or origin and
 * record what reaches them. Host names there end in .test, a reserved domain, so a request can
 * succeed only if the proxy is given the name unresolved. Server handlers run beside the test, so
 * what they record is guarded by a mutex.
 */
#include "http/proxy.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "http/client.h"
#include "http/test_util.h"
#include "http/wire.h"
#include "testing/server.h"

namespace sitegauge::http {
namespace {

using testing::TestServer;
using namespace testutil;

using Env = std::map<std::string, std::string>;

// A missing name yields "", as FromEnvironment expects for an unset variable. The lambda may refer
// to env because it is used only during this call.
ProxyConfig fromEnv(const Env& env) {
  return ProxyConfig::FromEnvironment([&](const char* name) {
    const auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  });
}

// Folds each outcome into one string, so that a table row needs a single expected value: "direct",
// "error", "bad url" or the proxy's URL. The host is passed in its ASCII form, as ForUrl requires.
std::string choose(const Env& env, std::string_view url) {
  const auto parsed = urlutil::Parse(url);
  if (parsed.Err) return "bad url";
  const ProxyChoice c = fromEnv(env).ForUrl(parsed.Value, AsciiHost(parsed.Value).Name);
  if (c.Err) return "error";
  return c.Proxy.empty() ? "direct" : c.Proxy;
}

TEST(ProxyConfigTest, ChoosesByVariableAndExceptions) {
  // Has no path or query, so it equals what parseProxyValue stores, both for this text and for the
  // same value without a scheme.
  const std::string p = "http://proxy.example:3128";
  struct Case {
    const char* label;
    Env env;
    const char* url;
    std::string want;
  };
  // The last rows fix the order of the CGI rule: it comes before the loopback and NO_PROXY
  // exceptions, does nothing when no http proxy is set, and leaves https URLs alone.
  const Case cases[] = {
      {"nothing set", {}, "http://example.com/", "direct"},
      {"schemeless value is http",
       {{"HTTP_PROXY", "proxy.example:3128"}},
       "http://example.com/",
       p},
      {"lower case when upper empty",
       {{"HTTP_PROXY", ""}, {"http_proxy", p}},
       "http://example.com/",
       p},
      {"upper case wins",
       {{"HTTP_PROXY", p}, {"http_proxy", "http://other:1"}},
       "http://a.example/",
       p},
      {"http proxy not for https", {{"HTTP_PROXY", p}}, "https://example.com/", "direct"},
      {"https proxy",
       {{"HTTPS_PROXY", "https://secure.example:443"}},
       "https://example.com/",
       "https://secure.example:443"},
      {"https lower case", {{"https_proxy", p}}, "https://example.com/", p},
      {"localhost direct", {{"HTTP_PROXY", p}}, "http://localhost:8080/", "direct"},
      {"LOCALHOST direct", {{"HTTP_PROXY", p}}, "http://LocalHost/", "direct"},
      {"127/8 direct", {{"HTTP_PROXY", p}}, "http://127.8.9.10/", "direct"},
      {"::1 direct", {{"HTTP_PROXY", p}}, "http://[::1]:99/", "direct"},
      {"no_proxy domain",
       {{"HTTP_PROXY", p}, {"NO_PROXY", "example.com"}},
       "http://example.com/",
       "direct"},
      {"no_proxy subdomain",
       {{"HTTP_PROXY", p}, {"no_proxy", "example.com"}},
       "http://www.example.com/",
       "direct"},
      {"no_proxy is not a substring test",
       {{"HTTP_PROXY", p}, {"NO_PROXY", "example.com"}},
       "http://badexample.com/",
       p},
      {"leading dot: subdomains only",
       {{"HTTP_PROXY", p}, {"NO_PROXY", ".example.com"}},
       "http://example.com/",
       p},
      {"star dot: subdomains",
       {{"HTTP_PROXY", p}, {"NO_PROXY", " *.example.com "}},
       "http://a.example.com/",
       "direct"},
      {"port must match",
       {{"HTTP_PROXY", p}, {"NO_PROXY", "example.com:8080"}},
       "http://example.com/",
       p},
      {"port matches",
       {{"HTTP_PROXY", p}, {"NO_PROXY", "x.org,example.com:8080"}},
       "http://example.com:8080/",
       "direct"},
      {"default port counts",
       {{"HTTP_PROXY", p}, {"NO_PROXY", "example.com:80"}},
       "http://example.com/",
       "direct"},
      {"cidr inside",
       {{"HTTP_PROXY", p}, {"NO_PROXY", "10.0.0.0/8"}},
       "http://10.1.2.3/",
       "direct"},
      {"cidr outside", {{"HTTP_PROXY", p}, {"NO_PROXY", "10.0.0.0/8"}}, "http://11.1.2.3/", p},
      {"ip exact",
       {{"HTTP_PROXY", p}, {"NO_PROXY", "192.168.1.1"}},
       "http://192.168.1.1:81/",
       "direct"},
      {"star", {{"HTTP_PROXY", p}, {"NO_PROXY", "*"}}, "http://anything.example/", "direct"},
      {"cgi refuses http proxy",
       {{"HTTP_PROXY", p}, {"REQUEST_METHOD", "GET"}},
       "http://example.com/",
       "error"},
      {"cgi rule before loopback",
       {{"http_proxy", p}, {"REQUEST_METHOD", "GET"}},
       "http://127.0.0.1/",
       "error"},
      {"cgi rule before no_proxy",
       {{"HTTP_PROXY", p}, {"REQUEST_METHOD", "GET"}, {"NO_PROXY", "*"}},
       "http://example.com/",
       "error"},
      {"cgi without proxy", {{"REQUEST_METHOD", "GET"}}, "http://example.com/", "direct"},
      {"cgi keeps https proxy",
       {{"HTTP_PROXY", p}, {"HTTPS_PROXY", p}, {"REQUEST_METHOD", "GET"}},
       "https://example.com/",
       p},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose(c.env, c.url), c.want) << c.label;
  }
}

// A proxy for plain http: cpp-httplib serves absolute-form requests like any other.
struct RecordingProxy {
  RecordingProxy() {
    // The pattern takes any path. req.target is recorded rather than the path, since only the full
    // target shows whether the client sent the absolute form. The handler keeps this, so the
    // object must stay where it was built.
    server.Routes().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      seen.push_back(req.method + " " + req.target + " Host=" + req.get_header_value("Host"));
      res.set_content("via proxy", "text/plain");
    });
    server.Start();
  }
  // Returns a copy made under the lock, so a test can walk through it while the server goes on
  // recording.
  std::vector<std::string> Seen() {
    std::lock_guard lock(mu);
    return seen;
  }
  TestServer server;
  std::mutex mu;
  std::vector<std::string> seen;
};

ClientOptions withEnv(Env env) {
  ClientOptions o;
  o.Timeout = std::chrono::seconds(5);
  o.Environment = std::move(env);
  return o;
}

// The proxy value has no scheme and each variable is tried on its own. User, password and fragment
// of the URL must not show up in the request line, and the Host header names the origin, not the
// proxy.
TEST(ProxyTest, PlainRequestsGoThroughTheProxyInAbsoluteForm) {
  RecordingProxy proxy;
  for (const char* var : {"HTTP_PROXY", "http_proxy"}) {
    Client client(withEnv({{var, "127.0.0.1:" + std::to_string(proxy.server.Port())}}));
    const FetchResult r = Get(client, "http://user:pw@example.test/page?q=1#frag");
    ASSERT_FALSE(r.Err) << var << ": " << ErrText(r);
    EXPECT_EQ(r.Resp.Body, "via proxy");
  }
  // One line for each of the two variables.
  EXPECT_EQ(proxy.Seen(), (std::vector<std::string>{
                              "GET http://example.test/page?q=1 Host=example.test",
                              "GET http://example.test/page?q=1 Host=example.test",
                          }));
}

// NO_PROXY is not set, so only the built-in loopback rules can keep these requests off the proxy.
// The two servers answer with different bodies, which tells them apart.
TEST(ProxyTest, LoopbackGoesDirect) {
  RecordingProxy proxy;
  TestServer origin;
  origin.Routes().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  origin.Start();
  Client client(
      withEnv({{"HTTP_PROXY", "http://127.0.0.1:" + std::to_string(proxy.server.Port())}}));
  const FetchResult r = Get(client, origin.Url("/"));
  ASSERT_FALSE(r.Err) << ErrText(r);
  EXPECT_EQ(r.Resp.Body, "direct");
  // useProxy compares this name as text, a different branch from the one for loopback addresses.
  const FetchResult local = Get(client, "http://localhost:" + std::to_string(origin.Port()) + "/");
  ASSERT_FALSE(local.Err) << ErrText(local);
  EXPECT_EQ(local.Resp.Body, "direct");
  EXPECT_TRUE(proxy.Seen().empty());
}

// Sets a proxy and REQUEST_METHOD together, and expects the refusal to come before any connection
// is used: neither server may see a request.
TEST(ProxyTest, RequestMethodWithHttpProxyFailsEveryHttpRequest) {
  RecordingProxy proxy;
  TestServer origin;
  origin.Routes().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  origin.Start();
  Client client(withEnv({{"HTTP_PROXY", "127.0.0.1:" + std::to_string(proxy.server.Port())},
                         {"REQUEST_METHOD", "GET"}}));
  // The origin's own URL would go direct without the CGI rule, so it shows that the rule is
  // applied first.
  for (const std::string& url : {origin.Url("/"), std::string("http://example.test/")}) {
    const FetchResult r = Get(client, url);
    // Only the start of the message is compared, so the rest of its wording may change.
    EXPECT_TRUE(ErrText(r).starts_with("Get \"" + url + "\": refusing to use HTTP_PROXY"))
        << ErrText(r);
  }
  EXPECT_EQ(origin.RequestCount(), 0);
  EXPECT_TRUE(proxy.Seen().empty());
}

// The proxy refuses the tunnel, so no TLS server is needed and the fetch must fail. What counts is
// the CONNECT line: host and default port 443, without the path, which a proxy should not learn.
TEST(ProxyTest, HttpsGoesThroughAConnectTunnel) {
  std::mutex mu;
  std::string firstLine;
  RawServer proxy([&](int fd) {
    const std::string head = RawServer::ReadRequestHead(fd);
    {
      // Stored before the answer goes out, so the line is in place by the time the client has its
      // 403. The inner scope frees the lock before the send.
      std::lock_guard lock(mu);
      firstLine = head.substr(0, head.find("\r\n"));
    }
    RawServer::SendAll(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  });
  Client client(withEnv({{"HTTPS_PROXY", "127.0.0.1:" + std::to_string(proxy.Port())}}));
  const FetchResult r = Get(client, "https://example.test/secret");
  EXPECT_TRUE(r.Err);
  std::lock_guard lock(mu);
  EXPECT_EQ(firstLine, "CONNECT example.test:443 HTTP/1.1");
}

// Reads exactly n bytes, or fewer when the peer goes quiet or away.
std::string readExactly(int fd, std::size_t n) {
  std::string out;
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    // The five seconds apply to each wait, not to the whole read. A timeout and an error both end
    // the loop, so callers have to check the size they got.
    if (poll(&p, 1, 5000) <= 0) break;
    char buf[256];
    // Never asks for more than is still missing, so the bytes of the next message stay in the
    // socket for the next call.
    const ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

// A link's host goes out in its IDNA form wherever a request names it; the
// response keeps the URL as written.
TEST(ProxyTest, InternationalHostGoesOutInItsAsciiForm) {
  RecordingProxy proxy;
  Client client(withEnv({{"HTTP_PROXY", "127.0.0.1:" + std::to_string(proxy.server.Port())}}));
  struct Case {
    const char* label;
    const char* url;
    const char* seen;
  };
  // The Host header repeats the port only where the URL has one. Mapping to IDNA lowers the case,
  // but a host that is ASCII already keeps its capitals.
  const Case cases[] = {
      {"raw UTF-8", "http://b\u00fccher.test/t.html?q=a b",
       "GET http://xn--bcher-kva.test/t.html?q=a%20b Host=xn--bcher-kva.test"},
      {"escaped, with a port", "http://b%C3%BCcher.test:8080/",
       "GET http://xn--bcher-kva.test:8080/ Host=xn--bcher-kva.test:8080"},
      {"upper case is mapped", "http://B\u00dcCHER.test/",
       "GET http://xn--bcher-kva.test/ Host=xn--bcher-kva.test"},
      {"an ASCII host goes as written", "http://Plain.TEST/",
       "GET http://Plain.TEST/ Host=Plain.TEST"},
  };
  for (const Case& c : cases) {
    const FetchResult r = Get(client, c.url);
    ASSERT_FALSE(r.Err) << c.label << ": " << ErrText(r);
    EXPECT_EQ(r.Resp.Url, c.url) << c.label;
    const std::vector<std::string> seen = proxy.Seen();
    ASSERT_FALSE(seen.empty()) << c.label;
    // One proxy serves all the cases and its list keeps growing, so the newest request is the last
    // element.
    EXPECT_EQ(seen.back(), c.seen) << c.label;
  }
}

// A proxy is set and could be given any name, yet both fetches must fail on the client's side,
// before the proxy hears of them.
TEST(ProxyTest, HostWithoutAnIdnaFormFailsBeforeAnythingIsSent) {
  RecordingProxy proxy;
  Client client(withEnv({{"HTTP_PROXY", "127.0.0.1:" + std::to_string(proxy.server.Port())}}));
  // U+200D is the zero width joiner, which IDNA allows only in certain contexts; between two Latin
  // letters it is refused. The expected message shows it escaped, as it would be invisible.
  const FetchResult joiner = Get(client, "http://a\u200db.test/");
  EXPECT_EQ(ErrText(joiner),
            "Get \"http://a\\u200db.test/\": invalid international host name \"a\\u200db.test\": "
            "string contains a forbidden context-j character");
  // %FF decodes to a single byte that cannot occur in UTF-8, so the host fails at decoding, ahead
  // of any IDNA rule.
  const FetchResult notUtf8 = Get(client, "http://%FF.test/");
  EXPECT_EQ(ErrText(notUtf8),
            "Get \"http://%FF.test/\": invalid international host name \"\\xff.test\": "
            "string encoding error");
  EXPECT_TRUE(proxy.Seen().empty());
}

// The name the client gives a TLS ClientHello record (server_name), or "".
std::string serverNameOf(std::string_view hello) {
  // Reads past the end give 0, so a hello that was cut short leads to a wrong or empty name but
  // not to a read outside the view.
  auto u8 = [&](std::size_t i) -> std::size_t {
    return i < hello.size() ? static_cast<unsigned char>(hello[i]) : 0;
  };
  auto u16 = [&](std::size_t i) { return u8(i) << 8 | u8(i + 1); };
  if (u8(0) != 0x16 || u8(5) != 1) return "";  // a handshake record holding a ClientHello
  std::size_t p = 5 + 4 + 2 + 32;              // headers, version, random
  // Each of these fields starts with its own length, one or two bytes wide. With p at 43 and a
  // session id of 32 bytes, the cipher suites begin at 43 + 1 + 32 = 76.
  p += 1 + u8(p);                              // session id
  p += 2 + u16(p);                             // cipher suites
  p += 1 + u8(p);                              // compression methods
  // p is at the length of the extension block here; end lies just behind the block.
  const std::size_t end = p + 2 + u16(p);
  // An extension is a two-byte type, a two-byte length and its body. The step is at least 4, so
  // the loop ends even on zeros.
  for (p += 2; p + 4 <= end; p += 4 + u16(p + 2)) {
    if (u16(p) == 0) {  // server_name: list length, name type, name length, name
      // Type, length, list length and name type take 2 + 2 + 2 + 1 bytes, which puts the name's
      // length at p + 7 and its text at p + 9. The min keeps substr from throwing when the record
      // is short.
      return std::string(hello.substr(std::min(hello.size(), p + 9), u16(p + 7)));
    }
  }
  return "";
}

// The name has to be in ASCII form in three places: the CONNECT line, its Host header and the
// server name of the TLS handshake. The proxy accepts the tunnel and then reads the ClientHello
// itself.
TEST(ProxyTest, InternationalHttpsHostInTheTunnelAndTheHandshake) {
  std::mutex mu;
  std::string connect;     // the CONNECT line and its Host header
  std::string serverName;  // SNI of the handshake that came through the tunnel
  RawServer proxy([&](int fd) {
    const std::string head = RawServer::ReadRequestHead(fd);
    RawServer::SendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
    // The five-byte record header carries the length of the rest in its last two bytes, high byte
    // first. The hello is expected to fit in one record.
    std::string hello = readExactly(fd, 5);
    if (hello.size() == 5) {
      hello += readExactly(
          fd, static_cast<unsigned char>(hello[3]) * 256u + static_cast<unsigned char>(hello[4]));
    }
    // Nothing answers the hello, so the client is still waiting in its handshake while these
    // strings are stored. The fetch then fails, as the test expects.
    std::lock_guard lock(mu);
    const std::size_t host = head.find("\r\nHost: ");
    connect =
        head.substr(0, head.find("\r\n")) + " | " +
        (host == std::string::npos ? ""
                                   : head.substr(host + 2, head.find("\r\n", host + 2) - host - 2));
    serverName = serverNameOf(hello);
  });
  Client client(withEnv({{"HTTPS_PROXY", "127.0.0.1:" + std::to_string(proxy.Port())}}));
  const FetchResult r = Get(client, "https://b\u00fccher.test/secret");
  EXPECT_TRUE(r.Err);
  std::lock_guard lock(mu);
  EXPECT_EQ(connect, "CONNECT xn--bcher-kva.test:443 HTTP/1.1 | Host: xn--bcher-kva.test:443");
  EXPECT_EQ(serverName, "xn--bcher-kva.test");
}

// Plays a SOCKS5 server by hand. The request must arrive with the host name unresolved and, once
// the tunnel is open, in origin form as if sent to the server itself.
TEST(ProxyTest, SocksProxyTunnelsPlainRequestsInOriginForm) {
  std::mutex mu;
  std::string target;     // what the client asked the proxy to reach
  std::string firstLine;  // the request line that came through the tunnel
  RawServer proxy([&](int fd) {
    const std::string hello = readExactly(fd, 2);
    if (hello.size() < 2 || hello[0] != 5) return;
    // The second greeting byte counts the authentication methods that follow; they are read only
    // to clear the way for the next message.
    readExactly(fd, static_cast<unsigned char>(hello[1]));
    // Picks method 0, no authentication. The explicit length is needed because the text holds a
    // zero byte, where a plain literal would end.
    RawServer::SendAll(fd, std::string("\x05\x00", 2));
    const std::string req = readExactly(fd, 4);
    // Address type 3 is a domain name. An address here would mean that the client had looked the
    // name up itself, so it shows that socks5 was turned into socks5h.
    if (req.size() < 4 || req[3] != 3) return;  // only a domain name is expected
    const std::string len = readExactly(fd, 1);
    if (len.empty()) return;
    const std::string name = readExactly(fd, static_cast<unsigned char>(len[0]));
    const std::string port = readExactly(fd, 2);
    if (port.size() < 2) return;
    // Reports success with an all-zero IPv4 address and port, ten bytes in all. From here on the
    // connection carries plain HTTP.
    RawServer::SendAll(fd, std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    const std::string head = RawServer::ReadRequestHead(fd);
    {
      std::lock_guard lock(mu);
      // The port comes high byte first: 0 and 80 give 0 * 256 + 80 = 80, the default that the URL
      // left out.
      target = name + ":" +
               std::to_string(static_cast<unsigned char>(port[0]) * 256 +
                              static_cast<unsigned char>(port[1]));
      firstLine = head.substr(0, head.find("\r\n"));
    }
    RawServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\norigin");
  });
  Client client(withEnv({{"HTTP_PROXY", "socks5://127.0.0.1:" + std::to_string(proxy.Port())}}));
  const FetchResult r = Get(client, "http://example.test/page?q=1");
  ASSERT_FALSE(r.Err) << ErrText(r);
  EXPECT_EQ(r.Resp.Body, "origin");
  std::lock_guard lock(mu);
  EXPECT_EQ(target, "example.test:80");
  EXPECT_EQ(firstLine, "GET /page?q=1 HTTP/1.1");
}

}  // namespace
}  // namespace sitegauge::http
