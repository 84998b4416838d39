// The client against servers that break the protocol's rules below what a
// page shows: an answer left over on a kept connection, TLS older than 1.2,
// and HTTP/2 servers that send GOAWAY or a header block of a megabyte. The TLS and HTTP/2 peers are
// Debian's openssl s_server and a small server on Python's h2 (h2_server.py), with a certificate
// made for the run and handed over through SSL_CERT_FILE.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http/client.h"
#include "realweb/server_process.h"
#include "testing/gate.h"
#include "testing/raw_server.h"
#include "testing/run_binary.h"

namespace sitegauge::testing {
namespace {

using namespace std::chrono_literals;
using realweb::FreeLoopbackPort;
using realweb::ServerProcess;

const std::string kHostileDir = SITEGAUGE_HOSTILE_DIR;

std::string errText(const http::FetchResult& r) { return r.Err ? r.Err->Message : "(no error)"; }

// A directory of the test's own, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hostile-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  [[nodiscard]] std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A self-signed certificate for 127.0.0.1, made for this run; an RSA key, so
// that the oldest cipher suites can use it.
class Certificate {
 public:
  Certificate() {
    Program openssl;
    openssl.Path = "/usr/bin/openssl";
    openssl.Args = {"req",
                    "-x509",
                    "-newkey",
                    "rsa:2048",
                    "-nodes",
                    "-days",
                    "2",
                    "-subj",
                    "/CN=127.0.0.1",
                    "-addext",
                    "subjectAltName=IP:127.0.0.1",
                    "-keyout",
                    Key(),
                    "-out",
                    Cert()};
    const RunOutcome made = RunProgram(openssl);
    made_ = made.ExitStatus == 0;
    error_ = made.Stderr;
  }
  [[nodiscard]] bool Made() const { return made_; }
  [[nodiscard]] const std::string& Error() const { return error_; }
  [[nodiscard]] std::string Cert() const { return dir_.File("cert.pem"); }
  [[nodiscard]] std::string Key() const { return dir_.File("key.pem"); }
  [[nodiscard]] std::string Log() const { return dir_.File("server.log"); }

  // A client that trusts this certificate and nothing else.
  [[nodiscard]] http::ClientOptions Trusting() const {
    http::ClientOptions o;
    o.Timeout = 5s;
    o.Environment = std::map<std::string, std::string>{{"SSL_CERT_FILE", Cert()}};
    return o;
  }

 private:
  ScratchDir dir_;
  bool made_ = false;
  std::string error_;
};

// A server program on a free loopback port, stopped at the end.
struct Peer {
  int Port = 0;
  std::unique_ptr<ServerProcess> Process;
  [[nodiscard]] std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(Port) + path;
  }
};

// argv is completed with the port as the program wants it written.
Peer startPeer(std::vector<std::string> argv, const std::string& portPrefix,
               const std::string& log) {
  Peer p;
  p.Port = FreeLoopbackPort();
  for (std::string& a : argv) {
    if (a == "PORT") a = portPrefix + std::to_string(p.Port);
  }
  p.Process = std::make_unique<ServerProcess>(argv, std::vector<std::string>{}, log);
  if (!p.Process->WaitUntilListening(p.Port, 20s)) p.Port = 0;
  return p;
}

Peer startH2(const Certificate& cert, const std::string& mode) {
  return startPeer(
      {"/usr/bin/python3", kHostileDir + "/h2_server.py", mode, "PORT", cert.Cert(), cert.Key()},
      "", cert.Log());
}

// One GET of the peer's root, by a new client that trusts cert.
http::FetchResult getRoot(const Certificate& cert, const Peer& peer) {
  http::Client client(cert.Trusting());
  http::Session session(client);
  const std::string url = peer.Url("/");
  http::Request req;
  req.Url = url;
  return session.Fetch(req);
}

std::string requestPath(const std::string& head) {
  const std::size_t sp = head.find(' ');
  if (sp == std::string::npos) return "";
  return head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
}

// A server that answers one GET twice leaves the second copy waiting on the
// idle connection; the next request must not take it for its answer.
TEST(ProtocolTest, AnswerLeftOnAnIdleConnectionIsNotTakenForTheNext) {
  Gate stale;
  RawServer server([&stale](int fd) {
    // The late copy goes out at once, not held back until the first is acknowledged.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (;;) {
      const std::string head = RawServer::ReadRequestHead(fd);
      if (head.empty()) return;
      const std::string path = requestPath(head);
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(path.size()) + "\r\n\r\n" + path;
      if (!RawServer::SendAll(fd, answer)) return;
      if (path == "/r/1") {
        stale.Wait();
        if (!RawServer::SendAll(fd, "HTTP/1.1 410 Gone\r\nContent-Length: 4\r\n\r\ngone")) return;
        stale.Arrive();
      }
    }
  });
  http::ClientOptions options;
  options.Timeout = 5s;
  http::Client client(options);
  http::Session session(client);
  auto get = [&](const std::string& path) {
    const std::string url = server.Url(path);
    http::Request req;
    req.Url = url;
    return session.Fetch(req);
  };
  const http::FetchResult first = get("/r/1");
  ASSERT_FALSE(first.Err) << errText(first);
  EXPECT_EQ(first.Resp.Body, "/r/1");
  stale.Open();
  ASSERT_TRUE(stale.WaitArrived(1));
  for (const std::string path : {"/r/2", "/r/3"}) {
    const http::FetchResult r = get(path);
    ASSERT_FALSE(r.Err) << path << ": " << errText(r);
    EXPECT_EQ(r.Resp.StatusCode, 200) << path;
    EXPECT_EQ(r.Resp.Body, path);
  }
}

// RFC 8996 retires TLS 1.0 and 1.1; the refusal names the version.
TEST(ProtocolTest, TlsOlderThanOnePointTwoIsRefused) {
  const Certificate cert;
  ASSERT_TRUE(cert.Made()) << cert.Error();
  for (const std::string version : {"-tls1", "-tls1_1"}) {
    const Peer peer =
        startPeer({"/usr/bin/openssl", "s_server", "-accept", "PORT", "-cert", cert.Cert(), "-key",
                   cert.Key(), version, "-cipher", "AES128-SHA:@SECLEVEL=0", "-www", "-quiet"},
                  "127.0.0.1:", cert.Log());
    ASSERT_NE(peer.Port, 0) << version << ": openssl s_server did not start";
    const http::FetchResult r = getRoot(cert, peer);
    ASSERT_TRUE(r.Err) << version << ": recorded as " << r.Resp.Status;
    EXPECT_TRUE(r.Err->Message.starts_with("Get \"" + peer.Url("/") +
                                           "\": tls: the server offers no protocol version from "
                                           "TLS 1.2 on"))
        << version << ": " << r.Err->Message;
  }
}

// Streams above the last one a GOAWAY names were never processed (RFC 9113
// section 6.8): each such request is sent again, on a new connection.
TEST(ProtocolTest, Http2RequestsRefusedByGoawayAreSentAgain) {
  const Certificate cert;
  ASSERT_TRUE(cert.Made()) << cert.Error();
  const Peer peer = startH2(cert, "goaway");
  ASSERT_NE(peer.Port, 0) << "the HTTP/2 server did not start";
  http::Client client(cert.Trusting());
  http::Session session(client);
  for (int i = 1; i <= 8; ++i) {
    const std::string url = peer.Url("/p/" + std::to_string(i));
    http::Request req;
    req.Url = url;
    const http::FetchResult r = session.Fetch(req);
    ASSERT_FALSE(r.Err) << i << ": " << errText(r);
    EXPECT_EQ(r.Resp.StatusCode, 200) << i;
    EXPECT_EQ(r.Resp.Proto, "HTTP/2.0") << i;
  }
}

// A header block over the bound (libcurl's, over HTTP/2) ends the request with
// the cause it has over HTTP/1.1, not with libcurl's words for a failed
// callback.
TEST(ProtocolTest, Http2HeaderBlockOverTheBoundSaysSo) {
  const Certificate cert;
  ASSERT_TRUE(cert.Made()) << cert.Error();
  const Peer peer = startH2(cert, "big-header");
  ASSERT_NE(peer.Port, 0) << "the HTTP/2 server did not start";
  EXPECT_EQ(errText(getRoot(cert, peer)),
            "Get \"" + peer.Url("/") +
                "\": net/http: server response headers exceeded 131072 bytes; aborted");
}

// A server that breaks HTTP/2 so that the client must end the connection (a
// PUSH_PROMISE although the client's SETTINGS disabled push) is told from
// one that just closes it, over HTTP/2 and HTTP/1.1 alike.
TEST(ProtocolTest, Http2ConnectionErrorIsToldFromAClose) {
  const Certificate cert;
  ASSERT_TRUE(cert.Made()) << cert.Error();
  struct Case {
    const char* mode;
    std::string cause;
  };
  const Case cases[] = {
      {"push",
       "http2: connection ended by the client: the server broke the HTTP/2 protocol (e.g. a "
       "PUSH_PROMISE while push is disabled)"},
      {"close", "unexpected EOF"},
      {"h1-close", "EOF"},
  };
  for (const Case& c : cases) {
    const Peer peer = startH2(cert, c.mode);
    ASSERT_NE(peer.Port, 0) << c.mode << ": the server did not start";
    EXPECT_EQ(errText(getRoot(cert, peer)), "Get \"" + peer.Url("/") + "\": " + c.cause) << c.mode;
  }
}

// A body that its stream's reset or its connection's close ends part way is
// no page: asked for once more on a new connection, and when that one is cut
// too, the answer says so and holds what had come.
TEST(ProtocolTest, Http2BodyCutPartWayIsAskedForOnceMore) {
  const Certificate cert;
  ASSERT_TRUE(cert.Made()) << cert.Error();
  const std::string whole = "<html><body><a href=\"/p\">here</a></body></html>";
  const std::string half = whole.substr(0, whole.size() / 2);
  for (const std::string how : {"cut-reset", "cut-close"}) {
    for (const bool everyTime : {false, true}) {
      const std::string mode = everyTime ? how : how + "-once";
      const Peer peer = startH2(cert, mode);
      ASSERT_NE(peer.Port, 0) << mode << ": the HTTP/2 server did not start";
      http::Client client(cert.Trusting());
      http::Session session(client);
      const std::string url = peer.Url("/p");
      http::Request req;
      req.Url = url;
      req.WholeBody = true;
      const http::FetchResult r = session.Fetch(req);
      ASSERT_FALSE(r.Err) << mode << ": " << errText(r);
      EXPECT_EQ(r.Resp.StatusCode, 200) << mode;
      EXPECT_EQ(r.Resp.Proto, "HTTP/2.0") << mode;
      if (!everyTime) {
        EXPECT_EQ(r.Resp.Body, whole) << mode;
        EXPECT_FALSE(r.Resp.Cut) << mode << ": " << r.Resp.Cut->Message;
        continue;
      }
      EXPECT_EQ(r.Resp.Body, half) << mode;
      ASSERT_TRUE(r.Resp.Cut) << mode;
      const std::string& message = r.Resp.Cut->Message;
      EXPECT_TRUE(message.starts_with("Get \"" + url + "\": ")) << mode << ": " << message;
      EXPECT_TRUE(message.ends_with(" (the body was cut off after " + std::to_string(half.size()) +
                                    " of " + std::to_string(whole.size()) + " bytes)"))
          << mode << ": " << message;
    }
  }
}

}  // namespace
}  // namespace sitegauge::testing
