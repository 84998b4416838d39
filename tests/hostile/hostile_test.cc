// The tool against sites that fight back. Each case runs the built binary on a
// loopback site that misbehaves in one way, and asks for what a user needs: a
// complete report, exit status 0, bounded memory, and an end (the run's own
// time limit is the test's bound; no timing is asserted beyond it).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/gzip.h"
#include "testing/raw_server.h"
#include "testing/run_binary.h"
#include "testing/server.h"

namespace sitegauge::testing {
namespace {

using std::chrono::seconds;

// Resident memory the run may use whatever the site serves: the largest page
// read (8 MiB), the largest sitemap (50 MiB, twice while it is decompressed)
// and the tool itself, with room to spare.
constexpr long kMemoryBoundKb = 400 * 1024;

// An oracle for the report's text, apart from common/utf8.h on purpose.
bool isValidUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3. Continuation bytes
    // (0x80 to 0xBF) and 0xC0 and 0xC1, which could only start overlong forms, give 0.
    std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    // Bytes above 0xF4 were given length 4 above and are refused here. The size test must come
    // before the loop below, which would otherwise read past a sequence cut off at the end.
    if (n == 0 || b > 0xF4 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// Seconds is wall-clock time for the printed line; no test compares it.
struct Audited {
  RunOutcome Outcome;
  double Seconds = 0;
};

class HostileSiteTest : public ::testing::Test {
 protected:
  // Runs the tool with a short per-request limit and the JSON report, and
  // checks what every case needs.
  Audited Audit(const std::string& target, std::vector<std::string> extra = {}) {
    // The limit of 2 s holds for each request, while the 90 s given to RunBinary below bound the
    // whole run.
    std::vector<std::string> args = {"-target", target, "-timeout", "2s",
                                     "-output", "json", "-quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto start = std::chrono::steady_clock::now();
    Audited run{RunBinary(args, seconds(90)), 0};
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Printed whether the case passes or fails, so that time and memory can be followed from run
    // to run.
    std::printf("hostile case %s: %.2f s, peak RSS %ld KiB, report %zu bytes\n", info->name(),
                run.Seconds, run.Outcome.PeakRssKb, run.Outcome.Stdout.size());
    // These are EXPECTs because gtest's ASSERTs need a function returning void. A bad run
    // therefore reports each broken rule, and the caller's own checks still follow.
    EXPECT_FALSE(run.Outcome.TimedOut) << "the run did not end";
    EXPECT_EQ(run.Outcome.ExitStatus, 0) << run.Outcome.Stderr;
    EXPECT_LT(run.Outcome.PeakRssKb, kMemoryBoundKb);
    // Searching backwards from position 0 can match at the very start and nowhere else.
    EXPECT_EQ(run.Outcome.Stdout.rfind("{\n  \"target\": ", 0), 0U) << "no report";
    EXPECT_TRUE(run.Outcome.Stdout.ends_with("\n}\n")) << "the report is cut short";
    EXPECT_TRUE(isValidUtf8(run.Outcome.Stdout)) << "the report is not UTF-8";
    return run;
  }

  // Searches the raw JSON, so the text must be given as JSON writes it, escapes and indentation
  // included. Callers put quotes around a whole URL so that /x does not match inside a longer one.
  static bool Has(const Audited& run, const std::string& text) {
    return run.Outcome.Stdout.find(text) != std::string::npos;
  }
};

// The path of a request head's request line, "" when there is none.
std::string requestPath(const std::string& head) {
  const std::size_t sp = head.find(' ');
  if (sp == std::string::npos) return "";
  return head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
}

// Sends bytes again and again until the client goes or the server stops.
void flood(int fd, const std::stop_token& stop, const std::string& bytes) {
  while (!stop.stop_requested() && RawServer::SendAll(fd, bytes)) {
  }
}

// Serves the page at "/" with reply on each request of a connection, and 404
// for anything else, so that the page's links are checked against it too.
RawServer::Handler servingPage(std::string reply) {
  return [reply = std::move(reply)](int fd, std::stop_token) {
    for (;;) {
      const std::string head = RawServer::ReadRequestHead(fd);
      if (head.empty()) return;
      if (requestPath(head) == "/") {
        if (!RawServer::SendAll(fd, reply)) return;
        continue;
      }
      if (!RawServer::SendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")) return;
    }
  };
}

TEST_F(HostileSiteTest, PageOfFiftyMegabytesOfAnchors) {
  TestServer server;
  server.Routes().Get("/", [](const httplib::Request&, httplib::Response& res) {
    // The provider is called again with the number of bytes sent so far. A chunk is 4096 lines of
    // 38 bytes, 155,648 in all, so the page ends after 337 chunks, just past 50 MiB. It names two
    // distinct links, which keeps the report small.
    res.set_chunked_content_provider("text/html", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= (50u << 20)) {
        sink.done();
        return true;
      }
      std::string chunk;
      for (int i = 0; i < 4096; ++i) chunk += "<a href=\"/x\">x</a> <a href=\"/y\">y</a>\n";
      // A failed write, as when the client hangs up early, is passed on and ends the reply.
      return sink.write(chunk.data(), chunk.size());
    });
  });
  server.Start();
  const Audited run = Audit(server.Url("/"), {"-max-depth", "0"});
  EXPECT_TRUE(Has(run, "\"" + server.Url("/x") + "\""));
  EXPECT_TRUE(Has(run, "\"" + server.Url("/y") + "\""));
}

TEST_F(HostileSiteTest, HundredThousandDistinctLinksOnOnePage) {
  std::string page = "<html><body>";
  // A link takes at most 24 bytes, so the page is about 2.4 MB and fits within the largest page
  // read.
  for (int i = 0; i < 100000; ++i) page += "<a href=\"/l/" + std::to_string(i) + "\">l</a>";
  TestServer server;  // after what its handlers read, so it stops first
  server.Routes().Get("/", [&page](const httplib::Request&, httplib::Response& res) {
    res.set_content(page, "text/html");
  });
  server.Start();
  const Audited run = Audit(server.Url("/"), {"-max-depth", "0", "-concurrency", "16"});
  // The start page and every link, each checked once (they answer 404).
  std::size_t records = 0;
  // The start page answers 200 and is not counted. A link checked twice would push the count above
  // 100,000, a dropped one would leave it below.
  for (std::size_t at = run.Outcome.Stdout.find("\"statusCode\": 404"); at != std::string::npos;
       at = run.Outcome.Stdout.find("\"statusCode\": 404", at + 1)) {
    ++records;
  }
  EXPECT_EQ(records, 100000U);
  EXPECT_TRUE(Has(run, "\"" + server.Url("/l/99999") + "\""));
}

TEST_F(HostileSiteTest, EndlessChainOfDistinctRedirects) {
  TestServer server;
  server.Routes().Get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect("/r/" + std::to_string(std::stoll(req.matches[1]) + 1), 302);
  });
  server.Start();
  const Audited run = Audit(server.Url("/r/0"));
  EXPECT_TRUE(Has(run, "\"crawlErrors\": {\n    \"" + server.Url("/r/0") + "\": \"Get \\\"" +
                           server.Url("/r/10") + "\\\": stopped after 10 redirects\""))
      << run.Outcome.Stdout;
}

// Every page is behind a cookie check, as bot checks and consent walls put
// it: without the cookie, the page sets it and sends the client back to
// itself. Each fetch passes it after one redirect.
TEST_F(HostileSiteTest, CookieCheckOnEveryPage) {
  TestServer server;
  server.Routes().Get(R"(/(\w*))", [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Cookie") != "checked=yes") {
      res.set_header("Set-Cookie", "checked=yes; Path=/; HttpOnly");
      res.set_redirect(req.path, 302);
      return;
    }
    res.set_content(req.path == "/" ? R"(<a href="/a">a</a> <a href="/b">b</a>)" : "<p>page</p>",
                    "text/html");
  });
  server.Start();
  const Audited run = Audit(server.Url("/"));
  EXPECT_FALSE(Has(run, "crawlErrors")) << run.Outcome.Stdout;
  for (const char* path : {"/", "/a", "/b"}) {
    EXPECT_TRUE(Has(run, "\"url\": \"" + server.Url(path) + "\",\n      \"statusCode\": 200,"))
        << path << ": " << run.Outcome.Stdout;
  }
}

// The same limit must end a URL that redirects to itself.
TEST_F(HostileSiteTest, RedirectLoop) {
  TestServer server;
  server.Routes().Get("/loop", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/loop", 301);
  });
  server.Start();
  const Audited run = Audit(server.Url("/loop"));
  EXPECT_TRUE(Has(run, "stopped after 10 redirects")) << run.Outcome.Stdout;
}

TEST_F(HostileSiteTest, ServerThatNeverAnswers) {
  // The request is read first, so the tool has connected and sent everything, and waits for the
  // reply alone.
  RawServer server([](int fd, std::stop_token stop) {
    (void)RawServer::ReadRequestHead(fd);
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // Nothing notifies this condition and its predicate stays false. The wait ends on a stop
    // request or after 60 s, far beyond the tool's 2 s limit.
    cv.wait_for(lock, stop, seconds(60), [] { return false; });
  });
  const Audited run = Audit(server.Url("/"));
  EXPECT_TRUE(Has(run, "\"crawlErrors\"")) << run.Outcome.Stdout;
  EXPECT_TRUE(Has(run, "\"statusCode\": 0")) << run.Outcome.Stdout;
}

TEST_F(HostileSiteTest, ServerThatTricklesOneBytePerSecond) {
  RawServer server([](int fd, std::stop_token stop) {
    (void)RawServer::ReadRequestHead(fd);
    // The reply has 76 bytes, 65 of them headers, so at one a second the headers alone take over a
    // minute. A limit that started afresh with each byte would not fire; it has to cover the whole
    // request. The body also stops at 11 of the 100 bytes announced.
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100\r\n\r\n<a href=/x>";
    for (char c : reply) {
      if (stop.stop_requested() || !RawServer::SendAll(fd, std::string(1, c))) return;
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      cv.wait_for(lock, stop, seconds(1), [] { return false; });
    }
  });
  const Audited run = Audit(server.Url("/"));
  EXPECT_TRUE(Has(run, "\"crawlErrors\"")) << run.Outcome.Stdout;
}

TEST_F(HostileSiteTest, GzipBombAsPageAndAsSitemap) {
  // About 2 GiB of zeros each, in a few megabytes on the wire. Served raw, so
  // that no server-side compression wraps them once more.
  const std::string page = GzipBomb(2048, "<a href=\"/x\">x</a>");
  // The text given here comes before the zeros, so both bombs begin like a real page and a real
  // sitemap.
  const std::string sitemap = GzipBomb(2048, "<urlset><url><loc>");
  RawServer server([&](int fd, std::stop_token) {
    const std::string head = RawServer::ReadRequestHead(fd);
    // A HEAD request gets the same headers, length included, but no body.
    const bool isHead = head.starts_with("HEAD ");
    std::string headers, body;
    if (head.find(" /sitemap.xml ") != std::string::npos) {
      // Two ways to deliver gzip: here the resource itself is a gzip file, while the sitemap index
      // below is XML with a gzip content encoding.
      headers = "Content-Type: application/x-gzip\r\n";
      body = sitemap;
    } else if (head.find(" /sitemap_index.xml ") != std::string::npos) {
      headers = "Content-Type: application/xml\r\nContent-Encoding: gzip\r\n";
      body = sitemap;
    } else {
      headers = "Content-Type: text/html\r\nContent-Encoding: gzip\r\n";
      body = page;
    }
    // The length is that of the compressed bytes, so nothing in the headers tells how large the
    // body becomes.
    RawServer::SendAll(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n" + headers +
                               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    if (!isHead) RawServer::SendAll(fd, body);
  });
  const Audited run = Audit(server.Url("/"), {"-max-depth", "0"});
  EXPECT_TRUE(Has(run, "\"" + server.Url("/x") + "\"")) << "links come from what was read\n"
                                                        << run.Outcome.Stdout;
  // The key itself must be absent; an empty list would fail too. A page cut short still gives its
  // links, a sitemap does not.
  EXPECT_FALSE(Has(run, "\"sitemapUrls\"")) << "an oversized sitemap gives nothing";
}

TEST_F(HostileSiteTest, SitemapIndexNamingItselfAndItsParent) {
  TestServer server;
  const std::string origin = "http://127.0.0.1:";
  server.Routes().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<a href=\"/a\">a</a>", "text/html");
  });
  // The index names itself and /child.xml, which names both again and adds /pages.xml. The
  // handlers call Url when a request arrives, after the server has started.
  server.Routes().Get("/sitemap.xml", [&server](const httplib::Request&, httplib::Response& res) {
    res.set_content("<sitemapindex><sitemap><loc>" + server.Url("/sitemap.xml") +
                        "</loc></sitemap><sitemap><loc>" + server.Url("/child.xml") +
                        "</loc></sitemap></sitemapindex>",
                    "application/xml");
  });
  server.Routes().Get("/child.xml", [&server](const httplib::Request&, httplib::Response& res) {
    res.set_content("<sitemapindex><sitemap><loc>" + server.Url("/sitemap.xml") +
                        "</loc></sitemap><sitemap><loc>" + server.Url("/child.xml") +
                        "</loc></sitemap><sitemap><loc>" + server.Url("/pages.xml") +
                        "</loc></sitemap></sitemapindex>",
                    "application/xml");
  });
  server.Routes().Get("/pages.xml", [&server](const httplib::Request&, httplib::Response& res) {
    res.set_content("<urlset><url><loc>" + server.Url("/") + "</loc></url><url><loc>" +
                        server.Url("/only-in-sitemap") + "</loc></url></urlset>",
                    "application/xml");
  });
  server.Start();
  const Audited run = Audit(server.Url("/"));
  // The closing bracket is part of the text, so this must be the sole entry. Finding it shows that
  // /pages.xml was reached two levels down in spite of the cycles.
  EXPECT_TRUE(
      Has(run, "\"inSitemapNotCrawled\": [\n    \"" + server.Url("/only-in-sitemap") + "\"\n  ]"))
      << run.Outcome.Stdout;
  EXPECT_LT(server.RequestCount(), 40) << "the index was read again and again";
}

// Replies that are no HTTP at all, or HTTP that no client should accept.
TEST_F(HostileSiteTest, MalformedResponsesAndHugeHeaders) {
  // In order: another protocol's banner, a status that is no number, a negative length, a single
  // header of 4 MiB, and a chunk size that is not hexadecimal.
  const std::vector<std::string> replies = {
      "SSH-2.0-OpenSSH_9.2\r\n",
      "HTTP/1.1 abc\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello",
      "HTTP/1.1 200 OK\r\nX-Big: " + std::string(4 << 20, 'a') + "\r\n\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: text/html\r\n\r\nzz\r\n",
  };
  for (const auto& reply : replies) {
    // Each reply gets a server of its own, which goes away before the next round.
    RawServer server([&reply](int fd, std::stop_token) {
      (void)RawServer::ReadRequestHead(fd);
      RawServer::SendAll(fd, reply);
    });
    const Audited run = Audit(server.Url("/"));
    // Any status will do; what counts is that the link has a record. The message is cut to 60
    // bytes to keep the 4 MiB header out of the log.
    EXPECT_TRUE(Has(run, "\"statusCode\": ")) << reply.substr(0, 60);
  }
}

// Bytes that arrive faster than they are read must not keep a request going:
// blank lines before the status line count toward the head's bound, and a
// compressed body that decodes to nothing is bounded by what it reads, even
// with no time limit at all.
TEST_F(HostileSiteTest, EndlessStreamsReadAsFastAsTheyCome) {
  auto repeated = [](std::string_view unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
  };
  // Deflate's stored blocks of no bytes, none of them the last.
  const std::string emptyBlocks = repeated(std::string_view("\x00\x00\x00\xff\xff", 5), 13107);
  struct Case {
    const char* label;
    std::string head;  // sent once
    std::string more;  // then again and again
    std::vector<std::string> flags;
    const char* want;
  };
  const Case cases[] = {
      {"blank lines ended by LF",
       "",
       repeated("\n", 65536),
       {},
       "server response headers exceeded"},
      {"blank lines ended by CRLF",
       "",
       repeated("\r\n", 32768),
       {},
       "server response headers exceeded"},
      {"empty deflate blocks, no time limit",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n"
       "Connection: close\r\n\r\n" +
           std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10),
       emptyBlocks,
       {"-timeout", "0"},
       "\"statusCode\": 200"},
  };
  for (const Case& c : cases) {
    RawServer server([&c](int fd, std::stop_token stop) {
      (void)RawServer::ReadRequestHead(fd);
      if (RawServer::SendAll(fd, c.head)) flood(fd, stop, c.more);
    });
    std::vector<std::string> flags = {"-max-depth", "0"};
    flags.insert(flags.end(), c.flags.begin(), c.flags.end());
    const Audited run = Audit(server.Url("/"), flags);
    EXPECT_FALSE(run.Outcome.TimedOut) << c.label;
    EXPECT_TRUE(Has(run, c.want)) << c.label << ": " << run.Outcome.Stdout;
  }
}

// The body's framing is read by value: a length with more leading zeros than
// a 64-bit number has digits ends the body where it says, not at the close,
// and a chunk size with leading zeros is a chunk size.
TEST_F(HostileSiteTest, LengthsWithLeadingZeros) {
  const std::string inside = "<a href=\"/inside\">i</a>";
  const std::string zeros(24, '0');
  char size[32];
  std::snprintf(size, sizeof size, "%019zx", inside.size());
  struct Case {
    const char* label;
    std::string reply;
  };
  const Case cases[] = {
      {"Content-Length", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                             zeros.substr(std::to_string(inside.size()).size()) +
                             std::to_string(inside.size()) + "\r\n\r\n" + inside +
                             "<a href=\"/outside\">o</a>"},
      {"chunk size",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n" +
           std::string(size) + "\r\n" + inside + "\r\n0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    RawServer server(servingPage(c.reply));
    const Audited run = Audit(server.Url("/"), {"-max-depth", "0"});
    EXPECT_TRUE(Has(run, "\"" + server.Url("/inside") + "\"")) << c.label << run.Outcome.Stdout;
    EXPECT_FALSE(Has(run, "/outside")) << c.label << ": " << run.Outcome.Stdout;
  }
}

TEST_F(HostileSiteTest, InvalidUtf8AndNulBytesInLinks) {
  // The first link is valid UTF-8. 0xFF and 0xFE occur nowhere in UTF-8, and 0xC0 0xAF is an
  // overlong form. The NUL is added as a string of length 1, because a literal converted to a
  // string would end there.
  const std::string page =
      std::string("<a href=\"/caf\xC3\xA9\">ok</a><a href=\"/bad\xFF\xFE\">x</a>") +
      "<a href=\"/nul" + std::string(1, '\0') + "x\">n</a>" +
      "<a href=\"/q?x=\xC0\xAF&amp;y=<z>\">q</a>";
  TestServer server;
  server.Routes().Get("/", [&page](const httplib::Request&, httplib::Response& res) {
    res.set_content(page, "text/html");
  });
  server.Start();
  const Audited run = Audit(server.Url("/"), {"-max-depth", "1"});
  // Bytes that are not UTF-8 come out as the escaped replacement character.
  EXPECT_TRUE(Has(run, "\\ufffd")) << run.Outcome.Stdout;
  // The page's &amp; is decoded to a plain ampersand first, then JSON escapes it along with the
  // angle brackets.
  EXPECT_TRUE(Has(run, "\\u0026y=\\u003cz\\u003e")) << run.Outcome.Stdout;
}

TEST_F(HostileSiteTest, TenThousandLevelsOfNestedTags) {
  std::string page;
  // This opens 20,000 tags before the first is closed, enough to strain a parser that recurses for
  // each. The remainder by 7 keeps the distinct links down to /n0 to /n6.
  for (int i = 0; i < 10000; ++i) page += "<div><a href=\"/n" + std::to_string(i % 7) + "\">";
  page += "<a href=\"/deep\">deep</a>";
  for (int i = 0; i < 10000; ++i) page += "</a></div>";
  TestServer server;
  server.Routes().Get("/", [&page](const httplib::Request&, httplib::Response& res) {
    res.set_content(page, "text/html");
  });
  server.Start();
  const Audited run = Audit(server.Url("/"), {"-max-depth", "1"});
  // The link sits at the innermost level, so finding it shows that reading got through all the
  // opening tags.
  EXPECT_TRUE(Has(run, "\"" + server.Url("/deep") + "\"")) << run.Outcome.Stdout;
}

TEST_F(HostileSiteTest, NeverEndingChunkedPage) {
  TestServer server;
  server.Routes().Get("/", [](const httplib::Request&, httplib::Response& res) {
    // The sink is never told that the body is done, so the reply goes on until a write fails. The
    // tool has to stop reading by itself.
    res.set_chunked_content_provider("text/html", [](std::size_t, httplib::DataSink& sink) {
      static const std::string chunk = std::string(65536, ' ') + "<a href=\"/more\">m</a>";
      return sink.write(chunk.data(), chunk.size());
    });
  });
  server.Start();
  const Audited run = Audit(server.Url("/"), {"-max-depth", "0"});
  // The link is in the first chunk already, and must be reported although the page was never
  // complete.
  EXPECT_TRUE(Has(run, "\"" + server.Url("/more") + "\"")) << run.Outcome.Stdout;
}

}  // namespace
}  // namespace sitegauge::testing
