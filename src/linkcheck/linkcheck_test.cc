/*
 * Runs Check against servers on loopback and compares what it returns with what the servers saw.
 * Handlers registered with Get also receive HEAD, so they branch on the method to make the two
 * requests of one check end differently. What a handler notes is shared with the test's thread,
 * hence the mutexes and atomics. The URL strings are locals or a table's texts that stay alive
 * while the Results is read, because its records view them.
 */
#include "linkcheck/linkcheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.h"
#include "model/results.h"
#include "model/url_table.h"
#include "testing/closed_port.h"
#include "testing/doh_resolver.h"
#include "testing/gate.h"
#include "testing/server.h"
#include "urlutil/url.h"

namespace sitegauge::linkcheck {
namespace {

using testing::Gate;

// The methods each path was asked with, in arrival order. Handlers run on
// the server's threads.
class MethodLog {
 public:
  // The path excludes the query, so requests that differ in their query alone share a list.
  void Add(const httplib::Request& req) {
    std::lock_guard lock(mu_);
    byPath_[req.path].push_back(req.method);
  }
  // Returns a copy taken under the lock, so the caller can compare it while handlers still add. A
  // path that was not asked for gives an empty list.
  std::vector<std::string> For(const std::string& path) {
    std::lock_guard lock(mu_);
    return byPath_[path];
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<std::string>> byPath_;
};

// Keyed by URL because records come in the order the checks finished. A duplicate fails the test
// without ending it, and the first record is kept.
std::map<std::string, LinkStatus> byUrlOf(const Results& results) {
  std::map<std::string, LinkStatus> out;
  for (const LinkStatus& r : results) {
    EXPECT_TRUE(out.emplace(r.URL, r).second) << "two records for " << r.URL;
  }
  return out;
}

std::string show(const LinkStatus& r) {
  return "{URL=" + r.URL + " StatusCode=" + std::to_string(r.StatusCode) +
         " OK=" + (r.OK ? "true" : "false") + " Err=\"" + r.Err + "\"}";
}

TEST(CheckTest, OutcomesOfOneCheck) {
  // Declared ahead of the server, as log is: handlers refer to both, and locals are destroyed in
  // reverse order, so the server goes first.
  testing::ClosedPort refused;
  MethodLog log;
  testing::TestServer server;
  auto& routes = server.Routes();
  // The code is captured by value, since the handler is called long after this lambda has
  // returned.
  auto status = [&log](int code) {
    return [&log, code](const httplib::Request& req, httplib::Response& res) {
      log.Add(req);
      res.status = code;
    };
  };
  auto headThenGet = [&log](int headCode, int getCode) {
    return [&log, headCode, getCode](const httplib::Request& req, httplib::Response& res) {
      log.Add(req);
      res.status = req.method == "HEAD" ? headCode : getCode;
      if (req.method == "GET") res.set_content("body", "text/plain");
    };
  };
  routes.Get("/head404", status(404));
  routes.Get("/head405", headThenGet(405, 200));
  // No Retry-After is sent, so this 503 does not ask to come back later and the GET is not
  // repeated: two requests in all.
  routes.Get("/always503", headThenGet(503, 503));
  routes.Get("/head403", status(403));
  // Routes that handle GET alone, and CDNs, give HEAD an error the page lacks.
  routes.Get("/head404-get200", headThenGet(404, 200));
  routes.Get("/head403-get200", headThenGet(403, 200));
  routes.Get("/head400-get200", headThenGet(400, 200));
  routes.Get("/head204", status(204));
  routes.Get("/moved", [&log](const httplib::Request& req, httplib::Response& res) {
    log.Add(req);
    res.set_redirect("/target", 301);
  });
  routes.Get("/target", status(200));
  // The HEAD's 500 calls for a GET, which is redirected to a port that refuses connections. The
  // GET's failure is the outcome, so the record has status 0 and not 500.
  routes.Get("/head500-get-refused", [&](const httplib::Request& req, httplib::Response& res) {
    log.Add(req);
    if (req.method == "HEAD") {
      res.status = 500;
    } else {
      res.set_redirect(refused.Url(), 302);
    }
  });
  // 304 lies below 400, so the HEAD decides, and within 200 to 399, so it counts as OK.
  routes.Get("/not-modified", status(304));
  server.Start();

  // The space makes the host invalid. The port is the running server's, so that a request sent all
  // the same could reach it and be counted.
  const std::string invalid = "http://127.0.0.1 :" + std::to_string(server.Port()) + "/x";
  const urlutil::ParseResult parsed = urlutil::Parse(invalid);
  const std::string parserMessage = parsed.Err ? parsed.Err->Message : "";
  // An empty message would make the row below expect an empty Err, which is the opposite of what
  // it is for.
  EXPECT_FALSE(parserMessage.empty()) << "the URL parser accepts " << invalid;

  struct Row {
    std::string label;
    std::string url;
    int status;
    bool ok;
    std::string errStart;  // Err begins with this
    std::string errEnd;    // and ends with this; both empty: Err must be empty
    std::string path;      // where the requests land; empty: nothing may arrive
    std::vector<std::string> methods;
  };
  const std::vector<Row> rows = {
      {"HEAD 404 confirmed by GET 404",
       server.Url("/head404"),
       404,
       false,
       "",
       "",
       "/head404",
       {"HEAD", "GET"}},
      {"HEAD 403 confirmed by GET 403",
       server.Url("/head403"),
       403,
       false,
       "",
       "",
       "/head403",
       {"HEAD", "GET"}},
      {"HEAD 404 then GET 200",
       server.Url("/head404-get200"),
       200,
       true,
       "",
       "",
       "/head404-get200",
       {"HEAD", "GET"}},
      {"HEAD 403 then GET 200",
       server.Url("/head403-get200"),
       200,
       true,
       "",
       "",
       "/head403-get200",
       {"HEAD", "GET"}},
      {"HEAD 400 then GET 200",
       server.Url("/head400-get200"),
       200,
       true,
       "",
       "",
       "/head400-get200",
       {"HEAD", "GET"}},
      {"HEAD 204 is OK", server.Url("/head204"), 204, true, "", "", "/head204", {"HEAD"}},
      {"HEAD 304 is OK", server.Url("/not-modified"), 304, true, "", "", "/not-modified", {"HEAD"}},
      {"HEAD 405 then GET 200",
       server.Url("/head405"),
       200,
       true,
       "",
       "",
       "/head405",
       {"HEAD", "GET"}},
      {"503 twice is recorded",
       server.Url("/always503"),
       503,
       false,
       "",
       "",
       "/always503",
       {"HEAD", "GET"}},
      {"HEAD 500 then GET refused",
       server.Url("/head500-get-refused"),
       0,
       false,
       "Get \"",
       "",
       "/head500-get-refused",
       {"HEAD", "GET"}},
      {"HEAD 301 followed", server.Url("/moved"), 200, true, "", "", "/moved", {"HEAD"}},
      {"host that does not resolve",
       "http://nonexistent.invalid/",
       0,
       false,
       "Get \"",
       "lookup nonexistent.invalid: no such host",
       "",
       {}},
      {"connection refused", refused.Url(), 0, false, "Get \"", "", "", {}},
      // Nothing is sent, no GET either: Err is the parser's message itself, which
      // names the URL and the reason, not a failed request's message around it.
      {"URL the parser rejects", invalid, 0, false, parserMessage, parserMessage, "", {}},
  };

  // All strings are in place before any view is taken: a later push_back could move them and leave
  // the views dangling.
  std::vector<std::string> texts;
  for (const Row& row : rows) texts.push_back(row.url);
  std::vector<std::string_view> urls(texts.begin(), texts.end());

  // The name that does not resolve is asked of a resolver on loopback.
  const testing::DohResolver dns;
  http::Client client(testing::ResolvingThrough(dns));
  // The empty stop token can't request a stop, so each URL is checked to its end.
  const Results results = Check({}, urls, 3, client, "sitegauge-test/1.0", nullptr);
  ASSERT_EQ(results.size(), rows.size());
  const auto byUrl = byUrlOf(results);

  int expectedRequests = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const auto it = byUrl.find(row.url);
    // Fatal, because the next line dereferences it.
    ASSERT_NE(it, byUrl.end()) << "no record for " << row.url;
    const LinkStatus& r = it->second;
    EXPECT_EQ(r.StatusCode, row.status) << show(r);
    EXPECT_EQ(r.OK, row.ok) << show(r);
    // An empty start or end matches any text, so a row may pin one side alone. The parser's row
    // gives its whole message as both, so a message wrapped in `Get "URL": ` fails at the start.
    if (row.errStart.empty() && row.errEnd.empty()) {
      EXPECT_EQ(r.Err, "") << show(r);
    } else {
      EXPECT_TRUE(r.Err.starts_with(row.errStart)) << show(r);
      EXPECT_TRUE(r.Err.ends_with(row.errEnd)) << show(r);
      EXPECT_FALSE(r.Err.empty());
    }
    if (!row.path.empty()) {
      EXPECT_EQ(log.For(row.path), row.methods);
    }
    expectedRequests += static_cast<int>(row.methods.size());
  }
  // The followed redirect adds the HEAD of its target.
  EXPECT_EQ(log.For("/target"), std::vector<std::string>{"HEAD"});
  expectedRequests += 1;
  // Eight rows take two requests, three take a HEAD alone and the redirect's target adds one: 16 +
  // 3 + 1 = 20. The total also catches requests that no row's path would show.
  EXPECT_EQ(server.RequestCount(), expectedRequests);
}

// The HEAD gets no answer within the client's one second, so the GET decides. It needs a time
// limit of its own: one shared with the HEAD would already be spent.
TEST(CheckTest, HeadRunningOutOfTimeIsMadeGoodByGet) {
  Gate gate;
  MethodLog log;
  testing::TestServer server;
  server.Routes().Get("/slow-head", [&](const httplib::Request& req, httplib::Response& res) {
    log.Add(req);
    // The HEAD is logged before it blocks, so it is listed although its answer comes too late. The
    // GET passes while the gate is still shut.
    if (req.method == "HEAD") gate.Wait();
    res.set_content("fine", "text/plain");
  });
  server.Start();

  http::ClientOptions options;
  options.Timeout = std::chrono::milliseconds(1000);
  http::Client client(options);
  const std::string url = server.Url("/slow-head");
  const Results results = Check({}, {url}, 1, client, "sitegauge-test/1.0", nullptr);
  // Opened after Check has returned, so the HEAD cannot succeed, and before the assertions, since
  // a fatal one would leave the test with the handler still blocked.
  gate.Open();

  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(results[0], (LinkStatus{.URL = url, .StatusCode = 200, .OK = true, .Err = ""}))
      << show(results[0]);
  EXPECT_EQ(log.For("/slow-head"), (std::vector<std::string>{"HEAD", "GET"}));
}

TEST(CheckTest, EveryUrlGetsOneRecordAndOneCallback) {
  testing::TestServer server;
  server.Routes().Get(R"(/page/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int n = std::stoi(req.matches[1]);
    // Tested first, so page 77, a multiple of both 7 and 11, answers 404 to both methods.
    if (n % 7 == 0) {
      res.status = 404;
    } else if (n % 11 == 0) {
      res.status = req.method == "HEAD" ? 405 : 500;
    } else {
      res.status = 200;
    }
  });
  server.Start();

  constexpr int kUrls = 120;
  std::vector<std::string> texts;
  int expectedOk = 0;
  // Of 120 pages, 17 are multiples of 7, 10 of 11 and one of both, which leaves 120 - 17 - 10 + 1
  // = 94 OK and 26 failed.
  for (int n = 1; n <= kUrls; ++n) {
    texts.push_back(server.Url("/page/" + std::to_string(n)));
    if (n % 7 != 0 && n % 11 != 0) ++expectedOk;
  }
  std::vector<std::string_view> urls(texts.begin(), texts.end());

  // More URLs than the queue holds, so the feeding thread waits on it.
  std::atomic<std::int64_t> okCalls{0};
  // Atomic because the callback runs on the workers, up to three at once.
  std::atomic<std::int64_t> failedCalls{0};
  http::Client client;
  const Results results = Check({}, urls, 3, client, "sitegauge-test/1.0",
                                [&](bool ok) { (ok ? okCalls : failedCalls).fetch_add(1); });

  ASSERT_EQ(results.size(), static_cast<std::size_t>(kUrls));
  const auto byUrl = byUrlOf(results);
  EXPECT_EQ(byUrl.size(), static_cast<std::size_t>(kUrls));
  // With as many records as URLs and no duplicates among them, finding each URL proves one record
  // apiece.
  for (const std::string& u : texts) EXPECT_TRUE(byUrl.contains(u)) << "no record for " << u;
  const auto okRecords =
      std::count_if(results.begin(), results.end(), [](const LinkStatus& r) { return r.OK; });
  EXPECT_EQ(okRecords, expectedOk);
  // The workers are joined before Check returns, so the counts are final here.
  EXPECT_EQ(okCalls.load(), expectedOk);
  EXPECT_EQ(failedCalls.load(), kUrls - expectedOk);
  // The HEAD got 405; the record holds the GET's status.
  EXPECT_EQ(byUrl.at(server.Url("/page/11")).StatusCode, 500);
  EXPECT_EQ(byUrl.at(server.Url("/page/14")).StatusCode, 404);
  // 404s and 405-then-500 take two requests each (the GET confirms), the rest one.
  EXPECT_EQ(server.RequestCount(), kUrls + kUrls / 7 + kUrls / 11 - kUrls / 77);
}

// With no URL to take, ten workers asked for still make no record and no callback.
TEST(CheckTest, EmptySetSendsNothing) {
  std::atomic<int> calls{0};
  http::Client client;
  const Results results =
      Check({}, {}, 10, client, "sitegauge-test/1.0", [&](bool) { calls.fetch_add(1); });
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(calls.load(), 0);
}

// A concurrency of 0 is raised to one worker; with none, nobody would take the URLs.
TEST(CheckTest, WorkerCountBelowOneStillChecks) {
  testing::TestServer server;
  server.Routes().Get("/",
                      [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  server.Start();
  const std::string a = server.Url("/");
  // The query makes this a distinct text, while the same route answers it.
  const std::string b = server.Url("/?b");
  http::Client client;
  const Results results = Check({}, {a, b}, 0, client, "", nullptr);
  EXPECT_EQ(results.size(), 2U);
}

// Given by id, the URLs are the table's texts, and only those the ids name
// are checked.
TEST(CheckTest, ChecksTheTableTextsThatIdsName) {
  testing::TestServer server;
  server.Routes().Get("/",
                      [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  server.Routes().Get("/gone",
                      [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  server.Start();
  UrlTable table;
  const UrlId ok = table.Intern(server.Url("/")).Id;
  // Its id is not kept: a check that walked the whole table would return three records.
  table.Intern(server.Url("/unlisted"));
  const UrlId gone = table.Intern(server.Url("/gone")).Id;
  http::Client client;
  // The reverse of the order they were interned in, so a position in ids does not match the
  // table's order.
  const std::vector<UrlId> ids = {gone, ok};
  const Results results = Check({}, table, ids, 2, client, "", nullptr);
  ASSERT_EQ(results.size(), 2U);
  std::map<std::string_view, int> statusOf;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const Results::View v = results.view(i);
    statusOf[v.URL] = v.StatusCode;
    // Compares addresses, not characters: an equal text copied elsewhere would fail, as records
    // must view the table's own.
    EXPECT_TRUE(v.URL.data() == table.Text(ok).data() || v.URL.data() == table.Text(gone).data())
        << v.URL;
  }
  EXPECT_EQ(statusOf,
            (std::map<std::string_view, int>{{table.Text(ok), 200}, {table.Text(gone), 404}}));
}

TEST(CheckTest, BothRequestsCarryTheUserAgent) {
  std::mutex mu;
  std::vector<std::string> seen;  // protected by mu; "-" for no header
  testing::TestServer server;
  server.Routes().Get("/", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu);
      seen.push_back(req.method + " " +
                     (req.has_header("User-Agent") ? req.get_header_value("User-Agent") : "-"));
    }
    // The 405 forces the GET, so that both requests of a check are seen.
    res.status = req.method == "HEAD" ? 405 : 200;
  });
  server.Start();
  const std::string url = server.Url("/");
  http::Client client;

  // One worker and two calls in sequence fix the order in which the four requests arrive.
  const Results named = Check({}, {url}, 1, client, "probe/2.0", nullptr);
  const Results none = Check({}, {url}, 1, client, "", nullptr);
  ASSERT_EQ(named.size(), 1U);
  ASSERT_EQ(none.size(), 1U);
  EXPECT_TRUE(named[0].OK);
  EXPECT_TRUE(none[0].OK);
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{"HEAD probe/2.0", "GET probe/2.0", "HEAD -", "GET -"}));
}

TEST(CheckTest, GetFallbackLeavesALargeBodyUnread) {
  // 256 MiB, or 4096 chunks of 64 KiB.
  constexpr std::int64_t kBody = 256 << 20;
  std::atomic<std::int64_t> written{0};
  const std::string chunk(64 << 10, 'x');
  // On the heap so that the test can destroy it, and so end its handlers, before reading the
  // count.
  auto server = std::make_unique<testing::TestServer>();
  server->Routes().Get("/big", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "HEAD") {
      res.status = 503;
      return;
    }
    res.set_content_provider(static_cast<std::size_t>(kBody), "application/octet-stream",
                             [&](std::size_t, std::size_t length, httplib::DataSink& sink) {
                               // httplib calls this repeatedly with the length still to send, so a
                               // call writes one chunk at most.
                               const std::size_t n = std::min(length, chunk.size());
                               // A write fails once the client has dropped the connection; false
                               // then ends the response.
                               if (!sink.write(chunk.data(), n)) return false;
                               written.fetch_add(static_cast<std::int64_t>(n));
                               return true;
                             });
  });
  server->Start();
  const std::string url = server->Url("/big");
  http::Client client;
  const Results results = Check({}, {url}, 1, client, "sitegauge-test/1.0", nullptr);
  server.reset();  // joins the handler, so the count is final

  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(results[0], (LinkStatus{.URL = url, .StatusCode = 200, .OK = true, .Err = ""}))
      << show(results[0]);
  // Bytes written may sit in socket buffers without being read, so the bound is a quarter, 64 MiB,
  // and not zero.
  EXPECT_LT(written.load(), kBody / 4) << "the body was downloaded";
}

}  // namespace
}  // namespace sitegauge::linkcheck
