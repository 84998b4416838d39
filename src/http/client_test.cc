/*
 * Runs Client and Session against servers on the local machine and checks the status, headers,
 * body or error text that Fetch hands back. TestServer handlers answer the well-formed exchanges,
 * while RawServer writes reply bytes by hand where they must be interim, malformed or cut short.
 * Handlers run on other threads than the test, so what they record is guarded by a mutex that the
 * test also takes before comparing. Where the order of events matters, a Gate holds a handler back
 * until the test, or a hook inside the fetch, opens it.
 */
#include "http/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/test_util.h"
#include "testing/closed_port.h"
#include "testing/server.h"

namespace sitegauge::http {
namespace {

using testing::TestServer;
using namespace testutil;
using namespace std::chrono_literals;

// A 404 is checked beside a 200 because both must fill Resp and leave Err unset: a status is never
// a failure of the fetch.
TEST(ClientTest, GetReturnsStatusHeadersAndBody) {
  TestServer server;
  server.Routes().Get("/page", [](const httplib::Request&, httplib::Response& res) {
    // The name is set twice so that the lookup below can show that Get returns the first value
    // received, whatever case it is asked in.
    res.set_header("X-Thing", "first");
    res.set_header("X-Thing", "second");
    res.set_content("hello", "text/plain");
  });
  server.Routes().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("nope", "text/plain");
  });
  server.Start();
  Client client;

  const FetchResult ok = Get(client, server.Url("/page"));
  ASSERT_FALSE(ok.Err) << ErrText(ok);
  EXPECT_EQ(ok.Resp.StatusCode, 200);
  EXPECT_EQ(ok.Resp.Status, "200 OK");
  EXPECT_EQ(ok.Resp.Proto, "HTTP/1.1");
  EXPECT_EQ(ok.Resp.Headers.Get("x-THING"), "first");
  EXPECT_EQ(ok.Resp.Headers.Get("content-type"), "text/plain");
  EXPECT_EQ(ok.Resp.Body, "hello");
  EXPECT_EQ(ok.Resp.Url, server.Url("/page"));
  EXPECT_FALSE(ok.Resp.BodyTruncated);
  EXPECT_FALSE(ok.Resp.BodyError);

  const FetchResult missing = Get(client, server.Url("/missing"));
  ASSERT_FALSE(missing.Err) << ErrText(missing);
  EXPECT_EQ(missing.Resp.StatusCode, 404);
  EXPECT_EQ(missing.Resp.Status, "404 Not Found");
  EXPECT_EQ(missing.Resp.Body, "nope");
}

// Both methods go through one Session, HEAD first, so a setting left over from the HEAD would show
// up in the GET.
TEST(ClientTest, HeadReadsNoBodyAndAsksForNoCompression) {
  TestServer server;
  std::mutex mu;
  std::vector<std::string> seen;  // method, Accept-Encoding, Accept per request
  // httplib passes HEAD requests to Get handlers, so this one route records both methods.
  server.Routes().Get("/x", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    seen.push_back(req.method + "|" + req.get_header_value("Accept-Encoding") + "|" +
                   std::to_string(req.has_header("Accept")));
    res.set_content("body", "text/plain");
  });
  server.Start();
  Client client;
  Session session(client);
  const FetchResult head = session.Fetch(Req(server.Url("/x"), Method::kHead));
  ASSERT_FALSE(head.Err) << ErrText(head);
  EXPECT_EQ(head.Resp.StatusCode, 200);
  EXPECT_EQ(head.Resp.Body, "");
  const FetchResult get = session.Fetch(Req(server.Url("/x"), Method::kGet));
  ASSERT_FALSE(get.Err) << ErrText(get);
  EXPECT_EQ(get.Resp.Body, "body");
  std::lock_guard lock(mu);
  // The last part is a bool printed as a number: "HEAD||0" means no Accept-Encoding value and no
  // Accept header, and "GET|gzip|0" means gzip was offered, again without Accept.
  EXPECT_EQ(seen, (std::vector<std::string>{"HEAD||0", "GET|gzip|0"}));
}

// libcurl adds no User-Agent of its own for the empty string, and a tab, which is legal inside a
// header value, goes out unchanged.
TEST(ClientTest, UserAgentIsSentAsGivenOrNotAtAll) {
  TestServer server;
  std::mutex mu;
  std::vector<std::string> seen;
  server.Routes().Get("/ua", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    // The brackets keep a header sent with an empty value, "[]", apart from one not sent at all,
    // "none".
    seen.push_back(req.has_header("User-Agent") ? "[" + req.get_header_value("User-Agent") + "]"
                                                : "none");
    res.set_content("", "text/plain");
  });
  server.Start();
  Client client;
  for (std::string_view ua : {"sitegauge/1.0", "", "tab\there"}) {
    const FetchResult r = Get(client, server.Url("/ua"), ua);
    ASSERT_FALSE(r.Err) << ErrText(r);
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{"[sitegauge/1.0]", "none", "[tab\there]"}));
}

// One session keeps what it can between requests; each request still goes
// out with exactly its own fields, also after one that differed.
TEST(ClientTest, RequestsOfOneSessionCarryOnlyTheirOwnFields) {
  TestServer server;
  std::mutex mu;
  std::vector<std::string> seen;  // method path, User-Agent, Referer, Accept-Encoding
  auto record = [&](const httplib::Request& req) {
    // An absent field becomes "-", while one sent empty would read "[]", so the comparison below
    // tells the two apart.
    auto field = [&](const char* name) {
      return req.has_header(name) ? "[" + req.get_header_value(name) + "]" : std::string("-");
    };
    std::lock_guard lock(mu);
    seen.push_back(req.method + " " + req.path + " " + field("User-Agent") + " " +
                   field("Referer") + " " + field("Accept-Encoding"));
  };
  server.Routes().Get("/p", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_content("", "text/plain");
  });
  server.Routes().Get("/moved", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.status = 302;
    res.set_header("Location", "/p");
  });
  server.Start();
  Client client;
  Session session(client);
  const std::string p = server.Url("/p");
  const std::string moved = server.Url("/moved");
  // The order matters: each request that differs (HEAD, no user agent, a redirect) is followed by
  // a plain one, which would reveal a method, a missing header or a Referer carried over from it.
  const std::vector<Request> requests = {
      Req(p, Method::kGet, "a/1"), Req(p, Method::kHead, "a/1"),    Req(p, Method::kGet, "a/1"),
      Req(p, Method::kGet, ""),    Req(moved, Method::kGet, "a/1"), Req(p, Method::kGet, "a/1"),
      Req(p, Method::kGet, "b/2"),
  };
  for (const Request& req : requests) {
    const FetchResult r = session.Fetch(req);
    ASSERT_FALSE(r.Err) << ErrText(r);
  }
  std::lock_guard lock(mu);
  // Seven fetches give eight entries, since the fetch of /moved also requests /p. Only that
  // followed request carries a Referer, the URL it was redirected from; the next fetch of /p has
  // none again.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "GET /p [a/1] - [gzip]",
                      "HEAD /p [a/1] - -",
                      "GET /p [a/1] - [gzip]",
                      "GET /p - - [gzip]",
                      "GET /moved [a/1] - [gzip]",
                      "GET /p [a/1] [" + moved + "] [gzip]",
                      "GET /p [a/1] - [gzip]",
                      "GET /p [b/2] - [gzip]",
                  }));
}

// Every failure here must be found before a byte is sent, and its text must match exactly.
TEST(ClientTest, RequestsThatCannotBeFormedFailBeforeSending) {
  TestServer server;
  server.Routes().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("", "text/plain");
  });
  server.Start();
  Client client;
  const std::string base = server.Url("/");
  struct Case {
    const char* label;
    std::string url;
    std::string ua;
    std::string want;
  };
  // The user agent cases use a URL that would work, so the header value alone can fail them. The
  // later cases have a valid user agent and a URL that parses but cannot be requested.
  const Case cases[] = {
      {"newline in user agent", base, "a\nb",
       "Get \"" + base + "\": net/http: invalid header field value for \"User-Agent\""},
      {"control byte in user agent", base, std::string("a\x01", 2),
       "Get \"" + base + "\": net/http: invalid header field value for \"User-Agent\""},
      {"delete in user agent", base, "a\x7f",
       "Get \"" + base + "\": net/http: invalid header field value for \"User-Agent\""},
      {"other scheme", "ftp://127.0.0.1/file", "ua",
       "Get \"ftp://127.0.0.1/file\": unsupported protocol scheme \"ftp\""},
      {"no scheme", "example.com/page", "ua",
       "Get \"example.com/page\": unsupported protocol scheme \"\""},
      {"no host", "http:///path", "ua", "Get \"http:///path\": http: no Host in request URL"},
  };
  for (const Case& c : cases) {
    const FetchResult r = Get(client, c.url, c.ua);
    EXPECT_EQ(ErrText(r), c.want) << c.label;
  }
  // The first three cases point at this running server, so a count of zero proves that they were
  // refused before sending, not answered and then reported as errors.
  EXPECT_EQ(server.RequestCount(), 0);

  // No request can be formed from a text the parser rejects: the failure is
  // the parser's own message, naming the text and the reason.
  const FetchResult bad = Get(client, "http://a b/");
  EXPECT_EQ(ErrText(bad), "parse \"http://a b/\": invalid character \" \" in host name");
}

TEST(ClientTest, UrlGoesOnTheWireAsParsed) {
  TestServer server;
  std::mutex mu;
  std::vector<std::string> targets;
  // The pattern matches every path, so a target that was altered on the way is still recorded and
  // shows up in the comparison instead of ending in a 404.
  server.Routes().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    // The target is the text from the request line, before httplib decodes the path or splits off
    // the query.
    targets.push_back(req.target);
    res.set_content("", "text/plain");
  });
  server.Start();
  Client client;
  // There is no slash at the end, so "?only=query" directly follows the port and the client has to
  // supply the "/" itself.
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.Port());
  // No dot-segment removal, no re-encoding, the query as written (but for a
  // percent sign that starts no escape), no fragment.
  for (const char* path :
       {"/a/./b/../c", "/%7Euser/x%2Fy", "/p?q=a%20b&r=%zz&s=1+2", "?only=query", "/frag#part"}) {
    const FetchResult r = Get(client, origin + path);
    ASSERT_FALSE(r.Err) << path << ": " << ErrText(r);
  }
  std::lock_guard lock(mu);
  // In the third target "%20" is a valid escape and stays, while "%zz" is not one, so its percent
  // sign is sent as "%25".
  EXPECT_EQ(targets,
            (std::vector<std::string>{"/a/./b/../c", "/%7Euser/x%2Fy", "/p?q=a%20b&r=%25zz&s=1+2",
                                      "/?only=query", "/frag"}));
}

// The same loss has two outcomes: once a full head has arrived it is a response with BodyError
// set, before that it is a failed fetch with Err set.
TEST(ClientTest, LostConnectionBeforeOrDuringTheBody) {
  RawServer server([](int fd) {
    const std::string head = RawServer::ReadRequestHead(fd);
    // For /cut the head promises 100 bytes and 9 follow. For other paths the handler returns
    // without writing anything.
    if (head.starts_with("GET /cut ")) {
      RawServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this");
    }
  });
  Client client(WithTimeout(5s));
  const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
  const FetchResult cut = Get(client, base + "/cut");
  ASSERT_FALSE(cut.Err) << ErrText(cut);
  EXPECT_EQ(cut.Resp.Body, "only this");
  ASSERT_TRUE(cut.Resp.BodyError);
  EXPECT_EQ(cut.Resp.BodyError->Message, "unexpected EOF");
  const FetchResult nothing = Get(client, base + "/nothing");
  EXPECT_EQ(ErrText(nothing), "Get \"" + base + "/nothing\": EOF");
}

// Interim heads must leave no trace in the final response, neither their status nor their headers.
TEST(ClientTest, InterimResponsesAreSkippedButSwitchingProtocolsIsFinal) {
  struct Case {
    const char* label;
    const char* reply;
    int wantStatus;
    const char* wantBody;
  };
  const Case cases[] = {
      {"100 then 200",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
      {"103 then 404",
       "HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n"
       "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
       404, ""},
      // Not asked for, yet a response like any other.
      {"101 is final",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: Upgrade\r\n\r\n", 101, ""},
  };
  for (const Case& c : cases) {
    // Each case gets its own server, because the handler captures the case whose reply it sends.
    RawServer server([&](int fd) {
      RawServer::ReadRequestHead(fd);
      RawServer::SendAll(fd, c.reply);
    });
    Client client(WithTimeout(5s));
    const FetchResult r = Get(client, "http://127.0.0.1:" + std::to_string(server.Port()) + "/");
    ASSERT_FALSE(r.Err) << c.label << ": " << ErrText(r);
    EXPECT_EQ(r.Resp.StatusCode, c.wantStatus) << c.label;
    EXPECT_EQ(r.Resp.Body, c.wantBody) << c.label;
    // The text after << is evaluated only when the expectation fails, which is when BodyError
    // holds a value, so the dereference never meets an empty optional.
    EXPECT_FALSE(r.Resp.BodyError) << c.label << ": " << r.Resp.BodyError->Message;
    // Only the 103 case sends a Link header, and it belongs to the interim head that is dropped.
    EXPECT_FALSE(r.Resp.Headers.Has("Link")) << c.label;
  }
}

// A head that cannot be relied on yields Err and not a response with odd headers.
TEST(ClientTest, MalformedHeadsAreNoResponse) {
  struct Case {
    const char* label;
    const char* reply;
  };
  // Hop by itself would stop only the last case, in OnHeadersDone. It skips a line without a colon
  // and compares whole Content-Length values, so "abc" or "2, 3" on a single line passes its
  // checks and must fail elsewhere in the transfer.
  const Case cases[] = {
      {"line without colon", "HTTP/1.1 200 OK\r\nNoColonHere\r\nContent-Length: 2\r\n\r\nok"},
      {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nok"},
      {"a list of lengths that differ", "HTTP/1.1 200 OK\r\nContent-Length: 2, 3\r\n\r\nok"},
      {"lengths that differ",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok"},
  };
  for (const Case& c : cases) {
    RawServer server([&](int fd) {
      RawServer::ReadRequestHead(fd);
      RawServer::SendAll(fd, c.reply);
    });
    Client client(WithTimeout(5s));
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
    const FetchResult r = Get(client, url);
    // The causes differ from case to case, so only the prefix they share is compared.
    EXPECT_TRUE(ErrText(r).starts_with("Get \"" + url + "\": ")) << c.label << ": " << ErrText(r);
  }
  // The same length twice is one length.
  RawServer same([](int fd) {
    RawServer::ReadRequestHead(fd);
    RawServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nok");
  });
  Client client(WithTimeout(5s));
  const FetchResult r = Get(client, "http://127.0.0.1:" + std::to_string(same.Port()) + "/");
  ASSERT_FALSE(r.Err) << ErrText(r);
  // Hop::OnHeadersDone objects only to values that differ, so the two equal lines count as a
  // length of 2 and the body ends there without an error.
  EXPECT_EQ(r.Resp.Body, "ok");
  EXPECT_FALSE(r.Resp.BodyError);
}

TEST(ClientTest, EndlessHeadersAreCutOff) {
  RawServer server([](int fd) {
    RawServer::ReadRequestHead(fd);
    std::string block;
    // Each line is 10 + 1000 + 2 = 1012 bytes, so a block holds 101200. Two blocks stay below the
    // limit of 262144 and the third crosses it.
    for (int i = 0; i < 100; ++i) block += "X-Filler: " + std::string(1000, 'f') + "\r\n";
    if (!RawServer::SendAll(fd, "HTTP/1.1 200 OK\r\n")) return;
    // No empty line is ever sent, so the head never ends by itself. The loop stops early when
    // SendAll fails, and the count of 30 bounds it if the client keeps reading.
    for (int i = 0; i < 30 && RawServer::SendAll(fd, block); ++i) {
    }
  });
  Client client(WithTimeout(5s));
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
  const FetchResult r = Get(client, url);
  // The number is kMaxHeaderBytes, 256 << 10, so this text changes along with that constant.
  EXPECT_EQ(ErrText(r), "Get \"" + url +
                            "\": net/http: server response headers exceeded 262144 bytes; aborted");
}

// Error text may end up in logs, so the password must be masked wherever the URL is quoted.
TEST(ClientTest, FailureMessageHidesPasswordAndQuotes) {
  const testing::ClosedPort closed;
  const std::string hostPort = "127.0.0.1:" + std::to_string(closed.Port());
  Client client;
  // "%22" is an escaped quotation mark. It has to stay escaped in the message, where a bare one
  // would seem to end the quoted URL.
  const FetchResult r = Get(client, "http://user:secret@" + hostPort + "/a%22b");
  ASSERT_TRUE(r.Err);
  EXPECT_TRUE(r.Err->Message.starts_with("Get \"http://user:***@" + hostPort + "/a%22b\": "))
      << r.Err->Message;
  EXPECT_EQ(r.Err->Message.find("secret"), std::string::npos);
  EXPECT_NE(r.Err->Message.find("connection refused"), std::string::npos) << r.Err->Message;

  // The method word at the start of the message follows the request, so HEAD is checked
  // separately.
  Session session(client);
  const FetchResult head = session.Fetch(Req(closed.Url(), Method::kHead));
  ASSERT_TRUE(head.Err);
  EXPECT_TRUE(head.Err->Message.starts_with("Head \"" + closed.Url() + "\": "))
      << head.Err->Message;
}

TEST(ClientTest, DeadlineWhileAwaitingHeaders) {
  // Declared before the server and therefore destroyed after it, since the handler holds a
  // reference to the gate.
  Gate gate;
  TestServer server;
  server.Routes().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    // Nothing is sent until the gate opens, so the 200 ms run out before any header can arrive.
    gate.Wait();
    res.set_content("late", "text/plain");
  });
  server.Start();
  Client client(WithTimeout(200ms));
  const FetchResult r = Get(client, server.Url("/slow"));
  // Opened before the result is checked, so the waiting handler can finish whatever the outcome.
  gate.Open();
  EXPECT_EQ(ErrText(r), "Get \"" + server.Url("/slow") +
                            "\": context deadline exceeded (Client.Timeout exceeded while "
                            "awaiting headers)");
}

// Once the headers are in, a timeout no longer discards the response: the fetch succeeds with a
// partial Body and the cause in BodyError.
TEST(ClientTest, DeadlineWhileReadingBodyKeepsWhatArrived) {
  Gate gate;
  TestServer server;
  server.Routes().Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [&](size_t offset, httplib::DataSink& sink) {
                                       // httplib calls the provider again with the bytes written
                                       // so far as the offset. The first call, at 0, sends 10
                                       // bytes; the next one, at 10, blocks on the gate, so the
                                       // body stays unfinished past the deadline.
                                       if (offset == 0) {
                                         sink.write("first part", 10);
                                         return true;
                                       }
                                       gate.Wait();
                                       sink.done();
                                       return true;
                                     });
  });
  server.Start();
  // Long enough for the headers and the first part on a loaded machine.
  Client client(WithTimeout(1500ms));
  const FetchResult r = Get(client, server.Url("/trickle"));
  gate.Open();
  ASSERT_FALSE(r.Err) << ErrText(r);
  EXPECT_EQ(r.Resp.StatusCode, 200);
  EXPECT_EQ(r.Resp.Body, "first part");
  ASSERT_TRUE(r.Resp.BodyError);
  // The wording differs from that of a deadline hit while awaiting headers, which tells the two
  // phases apart.
  EXPECT_EQ(
      r.Resp.BodyError->Message,
      "context deadline exceeded (Client.Timeout or context cancellation while reading body)");
}

// Adding this value to the current time would overflow, and a deadline that wrapped into the past
// would fail the fetch at once.
TEST(ClientTest, LongestTimeoutIsNoLimit) {
  TestServer server;
  server.Routes().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("fine", "text/plain");
  });
  server.Start();
  Client client(WithTimeout(std::chrono::nanoseconds::max()));
  const FetchResult r = Get(client, server.Url("/"));
  ASSERT_FALSE(r.Err) << ErrText(r);
  EXPECT_EQ(r.Resp.Body, "fine");
}

TEST(ClientTest, StopTokenAbortsFetchInFlight) {
  Gate gate;
  TestServer server;
  server.Routes().Get("/hang", [&](const httplib::Request&, httplib::Response& res) {
    // Announces that the request has reached the server, which is what the stopper thread waits
    // for.
    gate.Arrive();
    gate.Wait();
    res.set_content("", "text/plain");
  });
  server.Start();
  // Zero turns the overall limit off, so the stop request is what has to end this fetch.
  Client client(WithTimeout(0s));
  std::stop_source stop;
  std::jthread stopper([&] {
    // Stopping only after the arrival makes sure that the fetch is aborted in flight and not
    // refused before it began.
    if (gate.WaitArrived(1)) stop.request_stop();
  });
  Session session(client);
  const FetchResult r = session.Fetch(Req(server.Url("/hang")), stop.get_token());
  gate.Open();
  EXPECT_EQ(ErrText(r), "Get \"" + server.Url("/hang") + "\": context canceled");
}

TEST(ClientTest, WhileWaitingRunsOnceWhileTheFirstRequestIsOut) {
  TestServer server;
  Gate gate;
  server.Routes().Get("/held", [&](const httplib::Request&, httplib::Response& res) {
    gate.Wait();  // answered only once the hook has run
    res.set_redirect("/end");
  });
  server.Routes().Get("/end", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("done", "text/plain");
  });
  server.Start();
  Client client(WithTimeout(5s));
  Session session(client);
  // A plain int is enough, because the hook runs on the thread that calls Fetch.
  int runs = 0;
  const std::string heldUrl = server.Url("/held");
  const std::string endUrl = server.Url("/end");
  Request held = Req(heldUrl);
  // The reply to /held depends on this hook: if it ran only after the answer, the gate would stay
  // shut and the fetch would fail at its 5 s limit.
  held.WhileWaiting = [&] {
    ++runs;
    gate.Open();
  };
  const FetchResult r = session.Fetch(held);
  ASSERT_FALSE(r.Err) << ErrText(r);
  EXPECT_EQ(r.Resp.Body, "done");
  EXPECT_EQ(runs, 1);  // not again for the redirect's request

  // Nothing is begun for a URL that does not parse, and the hook is not kept
  // for the session's next fetch.
  Request bad = Req("http://a b/");
  // This hook would raise the count to 2 if it ran for the rejected URL or were left behind for
  // the fetch of /end.
  bad.WhileWaiting = [&] { ++runs; };
  EXPECT_TRUE(session.Fetch(bad).Err);
  EXPECT_FALSE(session.Fetch(Req(endUrl)).Err);
  EXPECT_EQ(runs, 1);
}

TEST(ClientTest, ConnectionsAreReusedAcrossRequestsAndThreads) {
  TestServer server;
  server.Routes().Get("/n", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("x", "text/plain");
  });
  // Turns off Nagle's algorithm, so small replies on a kept connection are not held back waiting
  // for acknowledgements.
  server.Routes().set_tcp_nodelay(true);
  server.Start();
  Client client;
  std::atomic<int> failures{0};
  {
    // The inner scope ends by joining the threads, so the totals below are read after all requests
    // are done.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        Session session(client);
        for (int i = 0; i < 100; ++i) {
          // Alternating the methods shows that a connection stays usable after a HEAD, whose reply
          // announces a length but has no body.
          const Method m = i % 2 == 0 ? Method::kGet : Method::kHead;
          const FetchResult r = session.Fetch(Req(server.Url("/n"), m));
          if (r.Err || r.Resp.StatusCode != 200) failures.fetch_add(1);
        }
      });
    }
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(server.RequestCount(), 400);
  // Without reuse there would be 400 connections. Four sessions need about one each, and the bound
  // of 8 leaves some slack.
  EXPECT_LE(server.ConnectionCount(), 8);
}

}  // namespace
}  // namespace sitegauge::http
