/*
 * Exercises the client over real TLS connections on the loopback address: certificate checks, the
 * choice of trusted roots, redirects from https to http, HTTP/2, and handshakes that stall or
 * break off. Most tests start a TlsServer with a named certificate, build a Client from
 * trusting(), fetch through Get, and compare the body or the error text. RawServer takes over
 * where the peer must misbehave before TLS is up, and a forked nghttpd where HTTP/2 is wanted. A
 * server has to be listening before the first fetch, so both TlsServer's constructor and the
 * nghttpd test wait for that.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "http/client.h"
#include "http/test_util.h"
#include "testing/server.h"

namespace sitegauge::http {
namespace {

using namespace testutil;

const std::string kData = SITEGAUGE_HTTP_TESTDATA;

// The roots follow from env: by default the bundle is the test CA, while trusting({}) sets neither
// variable and leaves the system's roots, which the tests expect not to include that CA.
ClientOptions trusting(std::map<std::string, std::string> env = {
                           {"SSL_CERT_FILE", kData + "/ca.pem"}}) {
  ClientOptions o;
  o.Timeout = std::chrono::seconds(5);
  o.Environment = std::move(env);
  return o;
}

// cpp-httplib over TLS: offers no ALPN, so HTTP/1.1.
class TlsServer {
 public:
  // The handlers and the thread capture this, so the object must stay where it was built.
  explicit TlsServer(const std::string& name)
      : server_((kData + "/" + name + ".pem").c_str(), (kData + "/" + name + ".key").c_str()) {
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("secure", "text/plain");
    });
    // plainTarget_ is read when the request arrives, not here, so a test can set it after
    // construction.
    server_.Get("/to-plain", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(plainTarget_, 302);
    });
    // A cookie check: back to itself, once, until its Secure cookie comes.
    server_.Get("/gate", [](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Cookie") == "passed=1") {
        res.set_content("welcome", "text/plain");
        return;
      }
      // A client that does not send the cookie back is redirected here again; only the exact
      // header passed=1 gets the page.
      res.set_header("Set-Cookie", "passed=1; Secure; HttpOnly");
      res.set_redirect("/gate", 302);
    });
    server_.Get("/to-plain-with-cookies", [this](const httplib::Request&, httplib::Response& res) {
      // set_header adds a line instead of replacing one, so both cookies go out.
      res.set_header("Set-Cookie", "plain=1; Path=/");
      res.set_header("Set-Cookie", "secure=1; Path=/; Secure");
      res.set_redirect(plainTarget_, 302);
    });
    // Bound before the thread starts, so port_ is already fixed when a test asks for a URL.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { server_.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls until the accept loop runs; the five-second bound keeps a server that never starts
    // from hanging the test.
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~TlsServer() {
    // stop() is what makes listen_after_bind return; joining first would wait forever.
    server_.stop();
    thread_.join();
  }
  [[nodiscard]] bool Valid() const { return server_.is_valid() && port_ > 0; }
  [[nodiscard]] std::string Url(std::string_view host, std::string_view path) const {
    return "https://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
  }
  // Call it before the fetch that gets redirected: the handlers read the string on the server's
  // side without a lock.
  void SetPlainTarget(std::string url) { plainTarget_ = std::move(url); }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::string plainTarget_;
  std::jthread thread_;
};

TEST(TlsTest, CertificateIsVerifiedAgainstTrustedRootsAndName) {
  TlsServer server("localhost");
  ASSERT_TRUE(server.Valid());

  // No variable names the test CA here, so the chain leads to an unknown root. Only the start of
  // the message is compared, as the rest is the TLS library's wording.
  Client untrusting(trusting({}));
  const FetchResult unknown = Get(untrusting, server.Url("127.0.0.1", "/"));
  EXPECT_TRUE(ErrText(unknown).starts_with("Get \"" + server.Url("127.0.0.1", "/") +
                                           "\": tls: failed to verify certificate: "))
      << ErrText(unknown);

  Client client(trusting());
  // The certificate has to cover both the address and the host name, as each is checked against
  // the name in the URL.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    const FetchResult ok = Get(client, server.Url(host, "/"));
    ASSERT_FALSE(ok.Err) << host << ": " << ErrText(ok);
    EXPECT_EQ(ok.Resp.Body, "secure");
    EXPECT_EQ(ok.Resp.Proto, "HTTP/1.1");
    EXPECT_EQ(ok.Resp.Status, "200 OK");
  }

  // The same client now meets a certificate that is not valid for 127.0.0.1. Just the presence of
  // an error is checked, not its text.
  TlsServer other("elsewhere");
  ASSERT_TRUE(other.Valid());
  const FetchResult wrongName = Get(client, other.Url("127.0.0.1", "/"));
  EXPECT_TRUE(wrongName.Err);
}

// A directory of the form OpenSSL looks certificates up in: each one under
// its subject's hash. Removed with the object.
class HashedDir {
 public:
  // The process id keeps parallel test runs apart and the counter keeps objects within one run
  // apart. An empty pem, or one that cannot be opened or parsed, leaves the directory empty, which
  // several tests want.
  explicit HashedDir(const std::string& pem)
      : path_(std::filesystem::temp_directory_path() /
              ("sitegauge-cadir-" + std::to_string(getpid()) + "-" + std::to_string(next_++))) {
    std::filesystem::create_directories(path_);
    if (pem.empty()) return;
    FILE* in = std::fopen(pem.c_str(), "r");
    if (in == nullptr) return;
    X509* cert = PEM_read_X509(in, nullptr, nullptr, nullptr);
    std::fclose(in);
    if (cert == nullptr) return;
    char name[16];
    // OpenSSL looks a certificate up by file name alone: eight hex digits of the subject's hash,
    // then a number that tells equal hashes apart, here .0. With the terminator that takes 11 of
    // the 16 bytes.
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
    X509_free(cert);
    std::filesystem::copy_file(pem, path_ / name);
  }
  ~HashedDir() { std::filesystem::remove_all(path_); }
  // A copy would name the same directory, and the first destructor to run would remove it under
  // the other.
  HashedDir(const HashedDir&) = delete;
  HashedDir& operator=(const HashedDir&) = delete;
  [[nodiscard]] std::string Path() const { return path_.string(); }

 private:
  static inline int next_ = 0;
  std::filesystem::path path_;
};

// The two variables replace the system's bundle file and hashed directory
// each, as OpenSSL's default paths do; a failure names the store it used.
TEST(TlsTest, TrustedRootsFromSslCertFileAndSslCertDir) {
  TlsServer server("localhost");
  ASSERT_TRUE(server.Valid());
  const HashedDir withCa(kData + "/ca.pem");
  const HashedDir empty("");
  const std::string ca = kData + "/ca.pem";
  const std::string leaf = kData + "/elsewhere.pem";  // a certificate, but not our CA
  struct Case {
    const char* label;
    std::map<std::string, std::string> env;
    std::string fails;  // empty: verified; else a part of the failure's message
  };
  // The file and the directory are consulted together, so "both set" verifies although its file
  // lacks the CA. Where one variable is unset, the message names the system's store instead, and
  // the expected text stops at the opening quote because that path differs between machines.
  const Case cases[] = {
      {"file holding the CA", {{"SSL_CERT_FILE", ca}}, ""},
      {"hashed directory holding the CA", {{"SSL_CERT_DIR", withCa.Path()}}, ""},
      {"directory list, the CA in the second",
       {{"SSL_CERT_DIR", empty.Path() + ":" + withCa.Path()}},
       ""},
      {"both set", {{"SSL_CERT_FILE", leaf}, {"SSL_CERT_DIR", withCa.Path()}}, ""},
      {"file without the CA",
       {{"SSL_CERT_FILE", leaf}},
       "tls: failed to verify certificate: SSL certificate problem: unable to get local issuer "
       "certificate (trusted roots: SSL_CERT_FILE \"" +
           leaf + "\", system directory \""},
      {"both without the CA",
       {{"SSL_CERT_FILE", leaf}, {"SSL_CERT_DIR", empty.Path()}},
       "(trusted roots: SSL_CERT_FILE \"" + leaf + "\", SSL_CERT_DIR \"" + empty.Path() + "\")"},
      {"neither: the system's", {}, "(trusted roots: system file \""},
      {"empty values count as unset",
       {{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}},
       "(trusted roots: system file \""},
      {"a file that cannot be read",
       {{"SSL_CERT_FILE", "/nonexistent/ca.pem"}},
       "(trusted roots: SSL_CERT_FILE \"/nonexistent/ca.pem\", system directory \""},
  };
  // Each case needs its own Client: the environment is part of the options, and the bundle is read
  // only once.
  for (const Case& c : cases) {
    Client client(trusting(c.env));
    const std::string url = server.Url("127.0.0.1", "/");
    const FetchResult r = Get(client, url);
    if (c.fails.empty()) {
      EXPECT_FALSE(r.Err) << c.label << ": " << ErrText(r);
    } else {
      EXPECT_TRUE(ErrText(r).starts_with("Get \"" + url + "\": tls: "))
          << c.label << ": " << ErrText(r);
      EXPECT_NE(ErrText(r).find(c.fails), std::string::npos) << c.label << ": " << ErrText(r);
    }
  }
}

// The bundle file is read once, on the first handshake of the run; the
// hashed directories are still looked in as each handshake needs them.
TEST(TlsTest, BundleReadOnceAndDirectoriesLookedInLater) {
  TlsServer server("localhost");
  ASSERT_TRUE(server.Valid());
  const auto bundle = std::filesystem::temp_directory_path() /
                      ("sitegauge-bundle-" + std::to_string(getpid()) + ".pem");
  // Overwriting copes with a file left behind under the same process id by a run that stopped at
  // the ASSERT below.
  std::filesystem::copy_file(kData + "/ca.pem", bundle,
                             std::filesystem::copy_options::overwrite_existing);
  // An empty directory replaces the system's, so the bundle is the only source of roots in this
  // half.
  const HashedDir empty("");
  {
    Client client(trusting({{"SSL_CERT_FILE", bundle.string()}, {"SSL_CERT_DIR", empty.Path()}}));
    const FetchResult first = Get(client, server.Url("127.0.0.1", "/"));
    ASSERT_FALSE(first.Err) << ErrText(first);
    // From here on a second reading of the file would yield no certificate and the next handshake
    // would fail.
    std::ofstream(bundle, std::ios::trunc) << "not a certificate\n";
    // Another name: a new connection with a full handshake, no resumed session.
    const FetchResult second = Get(client, server.Url("localhost", "/"));
    EXPECT_FALSE(second.Err) << ErrText(second);
  }
  std::filesystem::remove(bundle);

  // The second half turns it round: the bundle never holds the CA, and the directory gains it only
  // after a first failed fetch.
  const HashedDir later("");
  const HashedDir withCa(kData + "/ca.pem");
  Client client(
      trusting({{"SSL_CERT_FILE", kData + "/elsewhere.pem"}, {"SSL_CERT_DIR", later.Path()}}));
  const FetchResult before = Get(client, server.Url("127.0.0.1", "/"));
  EXPECT_TRUE(ErrText(before).find("tls: failed to verify certificate") != std::string::npos)
      << ErrText(before);
  // The file name has to be kept, since it is the hash under which OpenSSL searches.
  for (const auto& entry : std::filesystem::directory_iterator(withCa.Path())) {
    std::filesystem::copy_file(entry.path(),
                               std::filesystem::path(later.Path()) / entry.path().filename());
  }
  // The same client is used again, so success shows that the directory was searched anew for this
  // handshake.
  const FetchResult after = Get(client, server.Url("127.0.0.1", "/"));
  EXPECT_FALSE(after.Err) << ErrText(after);
}

// An https proxy's certificate is verified against the same roots as an
// origin's, the ones a failure's message names.
TEST(TlsTest, HttpsProxyVerifiedAgainstTheSameRoots) {
  TlsServer proxy("localhost");
  ASSERT_TRUE(proxy.Valid());
  const std::string proxyUrl = proxy.Url("127.0.0.1", "");
  struct Case {
    const char* label;
    std::string certFile;
    bool verified;
  };
  const Case cases[] = {
      {"the proxy's CA trusted", kData + "/ca.pem", true},
      {"another certificate trusted", kData + "/elsewhere.pem", false},
  };
  for (const Case& c : cases) {
    // Keeps the system's directory out, so that certFile alone decides the outcome.
    const HashedDir empty("");
    Client client(trusting(
        {{"HTTP_PROXY", proxyUrl}, {"SSL_CERT_FILE", c.certFile}, {"SSL_CERT_DIR", empty.Path()}}));
    // The proxy answers for the name itself; no lookup is made.
    const FetchResult r = Get(client, "http://example.invalid/");
    // A successful fetch reads "(no error)", which lacks the phrase too, so the left side is true
    // whenever verification did not fail. The answer's status is not looked at: any response shows
    // that the handshake with the proxy passed.
    EXPECT_EQ(ErrText(r).find("tls: failed to verify certificate") == std::string::npos, c.verified)
        << c.label << ": " << ErrText(r);
    if (c.verified) {
      EXPECT_FALSE(r.Err) << c.label << ": " << ErrText(r);
    }
  }
}

TEST(TlsTest, NoRefererFromHttpsToHttp) {
  testing::TestServer plain;
  // Tells a handler that never ran from one that ran and saw no Referer, which leaves the string
  // empty.
  std::string referer = "(not reached)";
  plain.Routes().Get("/landing", [&](const httplib::Request& req, httplib::Response& res) {
    referer = req.has_header("Referer") ? req.get_header_value("Referer") : "";
    res.set_content("plain", "text/plain");
  });
  plain.Start();
  TlsServer server("localhost");
  ASSERT_TRUE(server.Valid());
  server.SetPlainTarget(plain.Url("/landing"));
  Client client(trusting());
  const FetchResult r = Get(client, server.Url("127.0.0.1", "/to-plain"));
  ASSERT_FALSE(r.Err) << ErrText(r);
  EXPECT_EQ(r.Resp.Body, "plain");
  EXPECT_EQ(referer, "");
}

// First a Secure cookie has to come back over https to get past /gate; then a redirect to http
// must leave such a cookie behind.
TEST(TlsTest, CookieCheckOverHttpsAndSecureCookiesStayOnIt) {
  TlsServer server("localhost");
  ASSERT_TRUE(server.Valid());
  Client client(trusting());
  const FetchResult gate = Get(client, server.Url("127.0.0.1", "/gate"));
  ASSERT_FALSE(gate.Err) << ErrText(gate);
  EXPECT_EQ(gate.Resp.StatusCode, 200);
  EXPECT_EQ(gate.Resp.Body, "welcome");

  // Cookies do not tell ports apart: the plain server on the same host gets
  // the cookie that is not Secure.
  testing::TestServer plain;
  std::string cookie = "(not reached)";
  plain.Routes().Get("/landing", [&](const httplib::Request& req, httplib::Response& res) {
    // "-" stands for a request without cookies, as opposed to no request at all.
    cookie = req.has_header("Cookie") ? req.get_header_value("Cookie") : "-";
    res.set_content("plain", "text/plain");
  });
  plain.Start();
  server.SetPlainTarget(plain.Url("/landing"));
  const FetchResult r = Get(client, server.Url("127.0.0.1", "/to-plain-with-cookies"));
  ASSERT_FALSE(r.Err) << ErrText(r);
  // The comparison is exact, so a Secure cookie sent along with this one would fail it.
  EXPECT_EQ(cookie, "plain=1");
}

// The port is left at zero, which makes the kernel choose one; getsockname then reads the choice.
// The socket is closed again so that nghttpd can bind the port itself.
int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Tries a single connection and drops it at once. On loopback a port nobody listens on refuses
// immediately, so the caller can poll with it.
bool accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// nghttpd (Debian's nghttp2-server) offers h2 by ALPN and nothing else.
TEST(TlsTest, Http2WhenTheServerOffersIt) {
  const char* nghttpd = "/usr/sbin/nghttpd";
  if (access(nghttpd, X_OK) != 0) GTEST_SKIP() << "nghttpd is not installed";
  const auto docs =
      std::filesystem::temp_directory_path() / ("sitegauge-h2-" + std::to_string(getpid()));
  std::filesystem::create_directories(docs);
  std::ofstream(docs / "page.html") << "<p>over h2</p>";
  const int port = freePort();
  const std::string portText = std::to_string(port);
  const std::string docsArg = "--htdocs=" + docs.string();
  const std::string key = kData + "/localhost.key";
  const std::string cert = kData + "/localhost.pem";
  // The argument strings are all built before the fork, leaving the child nothing to do but execl
  // or _exit.
  const pid_t pid = fork();
  if (pid == 0) {
    execl(nghttpd, nghttpd, "--address=127.0.0.1", docsArg.c_str(), portText.c_str(), key.c_str(),
          cert.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and stream buffers that the
    // child inherited from the test process.
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Stopped however the test ends: a server left running would hold the
  // test's output open.
  struct Stop {
    pid_t pid;
    std::filesystem::path docs;
    ~Stop() {
      // The order matters: waitpid collects the child after the signal, and the documents go only
      // once no server is using them.
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      std::filesystem::remove_all(docs);
    }
  } stopServer{pid, docs};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool up = false;
  // The assignment inside the condition keeps the last result, so up stays false when the deadline
  // ends the loop.
  while (!(up = accepts(port)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  if (up) {
    Client client(trusting());
    // Both fetches share one session, unlike Get, which opens a new one for each call.
    Session session(client);
    const std::string url = "https://127.0.0.1:" + portText + "/page.html";
    const FetchResult r = session.Fetch(Req(url));
    ASSERT_FALSE(r.Err) << ErrText(r);
    EXPECT_EQ(r.Resp.Proto, "HTTP/2.0");
    EXPECT_EQ(r.Resp.Status, "200 OK");
    EXPECT_EQ(r.Resp.Body, "<p>over h2</p>");
    // An error status is still a response, not a failure. HTTP/2 transmits no reason phrase, so
    // the "Not Found" text has to come from the client.
    const FetchResult missing = session.Fetch(Req("https://127.0.0.1:" + portText + "/none"));
    ASSERT_FALSE(missing.Err) << ErrText(missing);
    EXPECT_EQ(missing.Resp.Status, "404 Not Found");
  }
  EXPECT_TRUE(up) << "nghttpd did not start";
}

TEST(TlsTest, StalledHandshakeHasItsOwnBound) {
  Gate gate;
  // The TCP connection succeeds, but the handler waits at the gate and the ClientHello is never
  // answered.
  RawServer silent([&](int) { gate.Wait(); });
  ClientOptions o = trusting();
  // Far below the five-second overall limit, so the message shows which of the two bounds ended
  // the fetch.
  o.TlsHandshakeTimeout = std::chrono::milliseconds(100);
  Client client(o);
  const std::string url = "https://127.0.0.1:" + std::to_string(silent.Port()) + "/";
  const FetchResult r = Get(client, url);
  // Lets the handler return before silent is destroyed; gate is declared first and so outlives it.
  gate.Open();
  EXPECT_EQ(ErrText(r), "Get \"" + url + "\": net/http: TLS handshake timeout");
}

// Reads one TLS record from fd, as a ClientHello comes: a 5-byte header
// and its length. False when the peer sends something else or goes away.
bool readTlsRecord(int fd) {
  // recv may deliver fewer bytes than asked for, so this loops until n are in; zero (the peer
  // closed) and errors both end it.
  auto readFull = [fd](unsigned char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t got = recv(fd, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  };
  unsigned char header[5];
  // 0x16 is the TLS content type of handshake records.
  if (!readFull(header, sizeof header) || header[0] != 0x16) return false;
  // The length is big-endian in the last two header bytes: 02 00 means 512 bytes to follow.
  std::string body((header[3] << 8) | header[4], '\0');
  return readFull(reinterpret_cast<unsigned char*>(body.data()), body.size());
}

// A server that takes none of the versions offered and ends the connection
// without an alert, as some that speak only TLS 1.0 or 1.1 do.
TEST(TlsTest, HandshakeEndedWithoutAWordSaysSo) {
  const std::string closed =
      "tls: the server closed the connection during the handshake (a server that offers only TLS "
      "1.0 or 1.1 does this; they are refused)";
  struct Case {
    const char* label;
    std::function<void(int)> serve;
  };
  // The hello is read first in three cases because closing a socket with unread input can send a
  // reset in place of an orderly end. The cases cover both endings, and all must give the same
  // message.
  const Case cases[] = {
      {"closed after reading the hello", [](int fd) { (void)readTlsRecord(fd); }},
      {"closed after reading the hello, the write side first",
       [](int fd) {
         (void)readTlsRecord(fd);
         // The client sees the end of the stream while this side goes on reading until the client
         // closes too.
         shutdown(fd, SHUT_WR);
         char b[256];
         while (recv(fd, b, sizeof b, 0) > 0) {
         }
       }},
      {"reset after reading the hello",
       [](int fd) {
         (void)readTlsRecord(fd);
         // With a linger time of zero, closing the socket sends a reset instead of the normal end
         // of stream.
         const linger reset{.l_onoff = 1, .l_linger = 0};
         setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
       }},
      {"closed before the hello is read", [](int) {}},
  };
  for (const Case& c : cases) {
    RawServer server(c.serve);
    Client client(trusting());
    const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/";
    const FetchResult r = Get(client, url);
    EXPECT_EQ(ErrText(r), "Get \"" + url + "\": " + closed) << c.label;
  }
}

}  // namespace
}  // namespace sitegauge::http
