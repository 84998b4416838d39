/*
 * Runs a Client and Session against a test server and checks what becomes of response bodies: gzip
 * decoding, the size limit, bodies the caller declines, and reuse of the connection. Each test
 * adds its routes, starts the server and then fetches. Err is checked before the response is
 * looked at, while trouble within the body itself is expected in BodyError or BodyTruncated.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "http/client.h"
#include "http/test_util.h"
#include "testing/server.h"

namespace sitegauge::http {
namespace {

using testing::TestServer;
using namespace testutil;

// 64 MiB, which is 1024 of the 64 KiB chunks written below.
constexpr std::size_t kHuge = 64u << 20;

// The same compressed bytes are served under a Content-Encoding, as a plain gzip file, and
// damaged. Only the Content-Encoding header calls for decoding; a gzip media type does not.
TEST(BodyTest, GzipIsDecodedAndItsHeadersRemoved) {
  const std::string page = std::string(5000, 'x') + "gzip end";
  TestServer server;
  server.Routes().Get("/gz", [&](const httplib::Request&, httplib::Response& res) {
    // Mixed case on purpose: the coding name has to be recognised whatever its case.
    res.set_header("Content-Encoding", "GZip");
    res.set_content(Gzip(page), "application/octet-stream");
  });
  server.Routes().Get("/plain-gz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(Gzip(page), "application/gzip");
  });
  server.Routes().Get("/corrupt", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    std::string body = Gzip(page);
    // XOR with a nonzero value is sure to change both bytes, yet the length stays the same.
    // Content-Length therefore still fits, and the failure has to come from the decoder, not from
    // a short read.
    body[body.size() / 2] ^= 0x55;
    body[body.size() / 2 + 1] ^= 0x55;
    res.set_content(body, "application/octet-stream");
  });
  // Turns off Nagle's algorithm, so small writes are not held back waiting for an acknowledgement.
  server.Routes().set_tcp_nodelay(true);
  server.Start();
  Client client;
  Session session(client);

  const FetchResult gz = session.Fetch(Req(server.Url("/gz")));
  ASSERT_FALSE(gz.Err) << ErrText(gz);
  EXPECT_EQ(gz.Resp.Body, page);
  // Both headers describe the compressed bytes and would be wrong next to the decoded body.
  EXPECT_FALSE(gz.Resp.Headers.Has("Content-Encoding"));
  EXPECT_FALSE(gz.Resp.Headers.Has("Content-Length"));
  EXPECT_FALSE(gz.Resp.BodyError);

  // HEAD asks for no compression, so nothing is taken away.
  const FetchResult head = session.Fetch(Req(server.Url("/gz"), Method::kHead));
  ASSERT_FALSE(head.Err) << ErrText(head);
  // httplib answers HEAD through the GET handler, so the header arrives, and in the server's own
  // spelling.
  EXPECT_EQ(head.Resp.Headers.Get("Content-Encoding"), "GZip");

  const FetchResult raw = session.Fetch(Req(server.Url("/plain-gz")));
  ASSERT_FALSE(raw.Err) << ErrText(raw);
  // Compresses the page a second time, so this relies on Gzip giving equal bytes for equal input.
  EXPECT_EQ(raw.Resp.Body, Gzip(page));
  EXPECT_EQ(raw.Resp.Headers.Get("Content-Length"), std::to_string(Gzip(page).size()));

  const FetchResult corrupt = session.Fetch(Req(server.Url("/corrupt")));
  // Damage in the body does not fail the fetch: Err stays empty and the fault is reported in
  // BodyError.
  ASSERT_FALSE(corrupt.Err) << ErrText(corrupt);
  ASSERT_TRUE(corrupt.Resp.BodyError);
  EXPECT_TRUE(corrupt.Resp.BodyError->Message.starts_with("gzip: "))
      << corrupt.Resp.BodyError->Message;
}

// The limit is inclusive and counts decoded bytes. A 100000-byte page with a limit of 100000 is
// complete, while with 1000 exactly 1000 bytes are kept and the body is marked truncated.
TEST(BodyTest, MaxBodyBoundsWhatIsKept) {
  const std::string page(100000, 'a');
  const std::string bomb = GzipBomb(20);
  TestServer server;
  server.Routes().Get("/page", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(page, "application/octet-stream");
  });
  server.Routes().Get("/bomb", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(bomb, "application/octet-stream");
  });
  server.Routes().set_tcp_nodelay(true);
  server.Start();
  Client client;
  Session session(client);
  struct Case {
    const char* label;
    const char* path;
    std::size_t max;
    std::size_t wantSize;
    bool wantTruncated;
  };
  const Case cases[] = {
      {"below the size", "/page", 1000, 1000, true},
      {"exactly the size", "/page", 100000, 100000, false},
      {"decoded size counts", "/bomb", 4096, 4096, true},
  };
  for (const Case& c : cases) {
    const std::string url = server.Url(c.path);
    Request req = Req(url);
    req.MaxBody = c.max;
    const FetchResult r = session.Fetch(req);
    ASSERT_FALSE(r.Err) << c.label << ": " << ErrText(r);
    EXPECT_EQ(r.Resp.Body.size(), c.wantSize) << c.label;
    EXPECT_EQ(r.Resp.BodyTruncated, c.wantTruncated) << c.label;
    // Stopping at the limit is not an error, even when it leaves a gzip stream unfinished.
    EXPECT_FALSE(r.Resp.BodyError) << c.label;
  }
}

// Covers a body with a declared length and a chunked one, whose size the client cannot know
// beforehand. For each, the server may get rid of less than 32 MiB of the 64 MiB before the client
// stops it.
TEST(BodyTest, UnwantedLargeBodyIsNotDownloaded) {
  // Atomic because the server's threads add to it while the test thread reads it.
  std::atomic<std::size_t> written{0};
  // Before the server: a handler may still be writing it when the test ends.
  const std::string chunk(64 * 1024, 'z');
  TestServer server;
  // httplib calls this repeatedly with the number of bytes sent so far. The chunked response has
  // no length, so done() is what ends it.
  auto provide = [&](size_t offset, httplib::DataSink& sink) {
    if (offset >= kHuge) {
      sink.done();
      return true;
    }
    // A write fails once the client has gone; returning false makes httplib give up the response.
    if (!sink.write(chunk.data(), chunk.size())) return false;
    written.fetch_add(chunk.size());
    return true;
  };
  server.Routes().Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(
        kHuge, "application/octet-stream",
        [&](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
  });
  server.Routes().Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", provide);
  });
  server.Routes().set_tcp_nodelay(true);
  server.Start();
  Client client;
  Session session(client);
  for (const char* path : {"/sized", "/chunked"}) {
    written = 0;
    // Starts at a value no response has, so the check for 200 also proves that the callback ran.
    int status = 0;
    const std::string url = server.Url(path);
    Request req = Req(url);
    req.WantBody = [&](int s, const Headers&) {
      status = s;
      return false;
    };
    const FetchResult r = session.Fetch(req);
    // Declining the body counts as a successful fetch with the status filled in and the body
    // empty.
    ASSERT_FALSE(r.Err) << path << ": " << ErrText(r);
    EXPECT_EQ(status, 200) << path;
    EXPECT_EQ(r.Resp.StatusCode, 200) << path;
    EXPECT_TRUE(r.Resp.Body.empty()) << path;
    // What socket buffers took in before the abort, far from the whole body.
    EXPECT_LT(written.load(), kHuge / 2) << path;
  }
}

// A connection can carry the next request only after the previous body has been read to its end,
// so a small unwanted body has to be consumed rather than cut off.
TEST(BodyTest, UnwantedSmallBodyIsDrainedAndTheConnectionKept) {
  TestServer server;
  server.Routes().Get("/small", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(2000, 's'), "application/octet-stream");
  });
  server.Routes().Get("/small-chunked", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [](size_t offset, httplib::DataSink& sink) {
                                       // The first call, at offset 0, writes four bytes; the
                                       // second, at offset 4, finishes the response.
                                       if (offset > 0) {
                                         sink.done();
                                       } else {
                                         sink.write("tiny", 4);
                                       }
                                       return true;
                                     });
  });
  server.Routes().set_tcp_nodelay(true);
  server.Start();
  Client client;
  Session session(client);
  // Alternates the two framings, so each kind of body is followed by a request that needs the
  // connection in order.
  for (int i = 0; i < 10; ++i) {
    const std::string url = server.Url(i % 2 == 0 ? "/small" : "/small-chunked");
    Request req = Req(url);
    req.WantBody = [](int, const Headers&) { return false; };
    const FetchResult r = session.Fetch(req);
    ASSERT_FALSE(r.Err) << ErrText(r);
    EXPECT_TRUE(r.Resp.Body.empty());
  }
  // Shows that all ten requests reached the server, which gives the single connection below its
  // meaning.
  EXPECT_EQ(server.RequestCount(), 10);
  EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST(BodyTest, WantBodySeesTheFinalResponse) {
  TestServer server;
  server.Routes().Get("/from", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/to", 302);
  });
  server.Routes().Get("/to", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<p>page</p>", "text/html; charset=utf-8");
  });
  server.Routes().set_tcp_nodelay(true);
  server.Start();
  Client client;
  Session session(client);
  std::vector<std::string> calls;
  const std::string url = server.Url("/from");
  Request req = Req(url);
  req.WantBody = [&](int status, const Headers& h) {
    calls.push_back(std::to_string(status) + " " + std::string(h.Get("Content-Type")));
    return true;
  };
  const FetchResult r = session.Fetch(req);
  ASSERT_FALSE(r.Err) << ErrText(r);
  EXPECT_EQ(r.Resp.Body, "<p>page</p>");
  // Comparing the whole list also checks the number of calls: one for the page and none for the
  // 302 before it.
  EXPECT_EQ(calls, (std::vector<std::string>{"200 text/html; charset=utf-8"}));
}

}  // namespace
}  // namespace sitegauge::http
