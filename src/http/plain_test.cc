// HTTP/1.1 as the client speaks it on plain connections: how a body ends, when
// a connection is kept, an idle connection the server has closed, and the
// request head on the wire.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/client.h"
#include "http/test_util.h"
#include "testing/listener.h"

namespace sitegauge::http {
namespace {

using namespace testutil;
using namespace std::chrono_literals;

// Serves every request of a connection with reply, until the client closes it.
// A trickled reply goes out a byte at a time, so that it arrives in many reads.
void serveEach(int fd, const std::string& reply, bool trickle) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  while (!RawServer::ReadRequestHead(fd).empty()) {
    if (!trickle) {
      RawServer::SendAll(fd, reply);
      continue;
    }
    for (char c : reply) {
      RawServer::SendAll(fd, std::string_view(&c, 1));
      std::this_thread::sleep_for(1ms);
    }
  }
}

TEST(PlainTest, EveryWayABodyEnds) {
  struct Case {
    const char* label;
    std::string reply;
    const char* wantBody;
    std::optional<std::string> wantBodyError;
    bool closeAfter = false;  // the server closes the connection after the reply
    bool trickle = false;
  };
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const Case cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello", {}},
      {"chunks with extensions and trailers",
       chunked + "3;name=v\r\nabc\r\nA\r\n0123456789\r\n0\r\nX-Trailer: 1\r\n\r\n",
       "abc0123456789",
       {}},
      {"chunks a byte a read",
       chunked + "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       "abcde",
       {},
       false,
       true},
      {"lines ended by LF alone",
       "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n3\nabc\n0\n\n",
       "abc",
       {}},
      {"until the connection closes", "HTTP/1.1 200 OK\r\n\r\nall of it", "all of it", {}, true},
      {"HTTP/1.0 with a length", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok", {}},
      {"one length listed twice", "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\n\r\nok", "ok", {}},
      {"chunk size not hex", chunked + "zz\r\n", "", "malformed chunked encoding"},
      {"chunk without its line end", chunked + "3\r\nabcX\r\n0\r\n\r\n", "abc",
       "malformed chunked encoding"},
      {"chunks cut short", chunked + "5\r\nab", "ab", "unexpected EOF", true},
      {"no last chunk", chunked + "2\r\nab\r\n", "ab", "unexpected EOF", true},
  };
  for (const Case& c : cases) {
    RawServer server([&c](int fd) {
      if (!c.closeAfter) {
        serveEach(fd, c.reply, c.trickle);
        return;
      }
      (void)RawServer::ReadRequestHead(fd);
      RawServer::SendAll(fd, c.reply);
    });
    Client client(WithTimeout(5s));
    const FetchResult r = Get(client, server.Url("/"));
    ASSERT_FALSE(r.Err) << c.label << ": " << ErrText(r);
    EXPECT_EQ(r.Resp.Body, c.wantBody) << c.label;
    if (c.wantBodyError) {
      ASSERT_TRUE(r.Resp.BodyError) << c.label;
      EXPECT_EQ(r.Resp.BodyError->Message, *c.wantBodyError) << c.label;
    } else {
      EXPECT_FALSE(r.Resp.BodyError) << c.label << ": " << r.Resp.BodyError->Message;
    }
  }
}

TEST(PlainTest, ConnectionIsKeptOnlyWhenTheResponseAllowsIt) {
  struct Case {
    const char* label;
    const char* reply;
    bool kept;
  };
  const Case cases[] = {
      {"HTTP/1.1", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true},
      {"HTTP/1.1, close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok",
       false},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false},
      {"HTTP/1.0, keep-alive",
       "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok", true},
      {"bytes past the response", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1", false},
      {"HEAD answered with a body", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false},
  };
  for (const Case& c : cases) {
    RawServer server([&c](int fd) { serveEach(fd, c.reply, false); });
    Client client(WithTimeout(5s));
    Session session(client);
    const Method method =
        std::string_view(c.label).starts_with("HEAD") ? Method::kHead : Method::kGet;
    for (int i = 0; i < 2; ++i) {
      const FetchResult r = session.Fetch(Req(server.Url("/"), method));
      ASSERT_FALSE(r.Err) << c.label << ": " << ErrText(r);
      EXPECT_EQ(r.Resp.StatusCode, 200) << c.label;
    }
    EXPECT_EQ(server.Accepted(), c.kept ? 1 : 2) << c.label;
  }
}

TEST(PlainTest, IdleConnectionTheServerClosedIsReplacedOnce) {
  // Each connection carries one answer at most, and its server then closes it
  // though the answer promised to keep it.
  RawServer server([](int fd) {
    if (RawServer::ReadRequestHead(fd).starts_with("GET /answered ")) {
      RawServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    }
  });
  Client client(WithTimeout(5s));
  Session session(client);
  for (int i = 0; i < 2; ++i) {
    const FetchResult r = session.Fetch(Req(server.Url("/answered")));
    ASSERT_FALSE(r.Err) << i << ": " << ErrText(r);
    EXPECT_EQ(r.Resp.Body, "ok");
  }
  EXPECT_EQ(server.Accepted(), 2);
  // On a new connection no answer is an answer: the request is not sent again.
  const FetchResult r = session.Fetch(Req(server.Url("/unanswered")));
  EXPECT_EQ(ErrText(r), "Get \"" + server.Url("/unanswered") + "\": EOF");
  EXPECT_EQ(server.Accepted(), 3);  // the stale one replaced, and no more
}

TEST(PlainTest, StrayBytesOnAKeptConnectionAreNoAnswer) {
  // The first request of each connection is answered in full, keeping it;
  // the second gets the row's bytes and the connection's end. Whatever those
  // bytes, when they form no status line the request goes again on a new
  // connection, and its answer is the one taken.
  struct Case {
    const char* label;
    std::string stray;
    bool reset;  // the end is a reset rather than a close
  };
  const Case cases[] = {
      {"nothing", "", false},
      {"a few bytes without a line end", "xyz", false},
      {"a line that is no status line", "garbage\r\n", false},
      {"a status line cut off", "HTTP/1.1 20", false},
      {"blank lines", "\r\n\r\n", false},
      {"a few bytes, then a reset", "xyz", true},
  };
  for (const Case& c : cases) {
    testing::Listener listener;
    std::jthread peer([&listener, &c] {
      for (int n = 0; n < 2; ++n) {
        const int fd = listener.Accept();
        if (fd < 0) return;
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (!RawServer::ReadRequestHead(fd).empty()) {
          RawServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        }
        if (n == 0 && !RawServer::ReadRequestHead(fd).empty()) {
          RawServer::SendAll(fd, c.stray);
          if (c.reset) {
            const linger hard{.l_onoff = 1, .l_linger = 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
          }
        }
        ::close(fd);
      }
    });
    Client client(WithTimeout(5s));
    Session session(client);
    for (const char* path : {"/first", "/second"}) {
      const std::string url = listener.Origin() + path;
      const FetchResult r = session.Fetch(Req(url));
      ASSERT_FALSE(r.Err) << c.label << ", " << path << ": " << ErrText(r);
      EXPECT_EQ(r.Resp.Body, "ok") << c.label << ", " << path;
    }
    peer.join();
  }
}

TEST(PlainTest, BodyLeftBehindByAHeadAnswerIsNotTakenForTheNextAnswer) {
  // The server sends a body after its answer to HEAD, late enough that the
  // client has taken the answer as complete; on a new connection it answers
  // properly.
  RawServer server([](int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (;;) {
      const std::string head = RawServer::ReadRequestHead(fd);
      if (head.empty()) return;
      RawServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
      if (head.starts_with("HEAD ")) {
        std::this_thread::sleep_for(50ms);
      }
      RawServer::SendAll(fd, "hello");
    }
  });
  Client client(WithTimeout(5s));
  Session session(client);
  const FetchResult head = session.Fetch(Req(server.Url("/"), Method::kHead));
  ASSERT_FALSE(head.Err) << ErrText(head);
  std::this_thread::sleep_for(100ms);  // the stray body has arrived
  const FetchResult get = session.Fetch(Req(server.Url("/")));
  ASSERT_FALSE(get.Err) << ErrText(get);
  EXPECT_EQ(get.Resp.Body, "hello");
  EXPECT_EQ(server.Accepted(), 2);
}

TEST(PlainTest, RequestHeadOnTheWire) {
  std::mutex mu;
  std::vector<std::string> heads;
  RawServer server([&](int fd) {
    for (;;) {
      std::string head = RawServer::ReadRequestHead(fd);
      if (head.empty()) return;
      {
        std::lock_guard lock(mu);
        heads.push_back(std::move(head));
      }
      RawServer::SendAll(fd, "HTTP/1.1 204 No Content\r\n\r\n");
    }
  });
  Client client(WithTimeout(5s));
  Session session(client);
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  ASSERT_FALSE(session.Fetch(Req(server.Url("/a b?q=1#frag"), Method::kGet, "ua/1")).Err);
  ASSERT_FALSE(session.Fetch(Req(server.Url("/"), Method::kHead, "")).Err);
  ASSERT_FALSE(session.Fetch(Req(server.Url("/"), Method::kGet, "  ")).Err);
  std::lock_guard lock(mu);
  EXPECT_EQ(heads, (std::vector<std::string>{
                       "GET /a%20b?q=1 HTTP/1.1\r\nHost: " + host +
                           "\r\nUser-Agent: ua/1\r\nAccept-Encoding: gzip\r\n\r\n",
                       "HEAD / HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
                       "GET / HTTP/1.1\r\nHost: " + host +
                           "\r\nUser-Agent:\r\nAccept-Encoding: gzip\r\n\r\n",
                   }));
}

}  // namespace
}  // namespace sitegauge::http
