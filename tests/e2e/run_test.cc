// Whole runs of the binary against a loopback site: the phase messages, the
// closing lines, the progress line and the report on standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/run_binary.h"
#include "testing/server.h"

namespace sitegauge {
namespace {

using testing::RunBinary;
using testing::RunOutcome;
using testing::TestServer;

constexpr std::chrono::seconds kLimit{30};

// A small site, crawled breadth-first as /, /a, /b, /c (depth 2): / links to
// /a and /b, /a to /c, /c back to /. The sitemap lists /, /a and /x. GETs of
// pages and HEADs can be slowed separately.
class Site {
 public:
  struct Delays {
    std::chrono::milliseconds Get{0};
    std::chrono::milliseconds LastPageGet{0};  // /c, the last page of the crawl
    std::chrono::milliseconds Head{0};
  };

  Site() : Site(Delays{}) {}
  explicit Site(Delays delays) : delays_(delays) {
    page("/", "<a href=\"/a\">a</a> <a href=\"/b\">b</a>");
    page("/a", "<a href=\"/c\">c</a>");
    page("/b", "no links");
    page("/c", "<a href=\"/\">home</a>");
    server_.Routes().Get("/sitemap.xml", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">"
          "<url><loc>" +
              Url("/") +
              "</loc></url>"
              "<url><loc>" +
              Url("/a") +
              "</loc></url>"
              "<url><loc>" +
              Url("/x") +
              "</loc></url>"
              "</urlset>",
          "application/xml");
    });
    server_.Start();
  }

  [[nodiscard]] std::string Url(const std::string& path) const { return server_.Url(path); }
  [[nodiscard]] std::vector<std::string> PageUrls() const {
    return {Url("/"), Url("/a"), Url("/b"), Url("/c")};
  }
  // Every User-Agent header value received ("<none>" when absent).
  [[nodiscard]] std::vector<std::string> UserAgents() const {
    std::lock_guard lock(mu_);
    return userAgents_;
  }

 private:
  void page(const std::string& path, const std::string& body) {
    server_.Routes().Get(
        path, [this, path, body](const httplib::Request& req, httplib::Response& res) {
          {
            std::lock_guard lock(mu_);
            userAgents_.push_back(req.has_header("User-Agent") ? req.get_header_value("User-Agent")
                                                               : "<none>");
          }
          if (req.method == "HEAD") {
            std::this_thread::sleep_for(delays_.Head);
          } else {
            std::this_thread::sleep_for(path == "/c" ? delays_.LastPageGet : delays_.Get);
          }
          res.set_content("<html><body>" + body + "</body></html>", "text/html");
        });
  }

  const Delays delays_;
  mutable std::mutex mu_;
  std::vector<std::string> userAgents_;  // protected by mu_
  TestServer server_;                    // last: stopped before what its handlers touch goes away
};

// One piece of standard error: a fixed message, or a progress line.
struct Piece {
  std::string Message;  // empty for a progress line
  std::int64_t Visited = 0, Errored = 0, Pending = 0;
  std::string Current;
};

bool readNumber(const std::string& s, std::size_t& at, std::int64_t& out) {
  const std::size_t start = at;
  if (at < s.size() && s[at] == '-') ++at;
  while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
  if (at == start || (at == start + 1 && s[start] == '-')) return false;
  out = std::stoll(s.substr(start, at - start));
  return true;
}

bool readLiteral(const std::string& s, std::size_t& at, const std::string& literal) {
  if (s.compare(at, literal.size(), literal) != 0) return false;
  at += literal.size();
  return true;
}

// Splits standard error into the given messages and progress lines of the
// exact form "\rURLs visited: %d | Errors: %d | Pending: %d | Current: %s"
// whose URL is one of `urls` or empty. Anything else is a failure, reported
// with the position where reading stopped.
std::optional<std::vector<Piece>> splitStderr(const std::string& s,
                                              const std::vector<std::string>& messages,
                                              std::vector<std::string> urls, std::string* why) {
  urls.push_back("");
  std::ranges::sort(urls,
                    [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  auto messageAt = [&](std::size_t at) -> const std::string* {
    for (const std::string& m : messages) {
      if (s.compare(at, m.size(), m) == 0) return &m;
    }
    return nullptr;
  };
  std::vector<Piece> pieces;
  std::size_t at = 0;
  while (at < s.size()) {
    if (const std::string* m = messageAt(at)) {
      Piece p;
      p.Message = *m;
      pieces.push_back(p);
      at += m->size();
      continue;
    }
    Piece p;
    if (!readLiteral(s, at, "\rURLs visited: ") || !readNumber(s, at, p.Visited) ||
        !readLiteral(s, at, " | Errors: ") || !readNumber(s, at, p.Errored) ||
        !readLiteral(s, at, " | Pending: ") || !readNumber(s, at, p.Pending) ||
        !readLiteral(s, at, " | Current: ")) {
      *why = "unexpected text at byte " + std::to_string(at) + ": " + s.substr(at, 80);
      return std::nullopt;
    }
    bool matched = false;
    for (const std::string& u : urls) {
      const std::size_t end = at + u.size();
      if (s.compare(at, u.size(), u) != 0) continue;
      if (end == s.size() || s[end] == '\r' || messageAt(end) != nullptr) {
        p.Current = u;
        at = end;
        matched = true;
        break;
      }
    }
    if (!matched) {
      *why = "unknown current URL at byte " + std::to_string(at) + ": " + s.substr(at, 80);
      return std::nullopt;
    }
    pieces.push_back(p);
  }
  return pieces;
}

std::vector<std::string> messagesOnly(const std::vector<Piece>& pieces) {
  std::vector<std::string> out;
  for (const Piece& p : pieces) {
    if (!p.Message.empty()) out.push_back(p.Message);
  }
  return out;
}

std::string summary(const std::string& target, int crawled, int sitemap, int checked, int missing,
                    int notCrawled) {
  return "Target: " + target + "\n\nCrawled URLs: " + std::to_string(crawled) +
         "\nSitemap URLs: " + std::to_string(sitemap) +
         "\nLinks checked: " + std::to_string(checked) +
         "\nMissing in sitemap: " + std::to_string(missing) +
         "\nIn sitemap not crawled: " + std::to_string(notCrawled) + "\n\n";
}

TEST(RunTest, QuietPrintsThePhaseMessagesOnly) {
  Site site;
  const std::string target = site.Url("/");
  struct Case {
    const char* Label;
    std::vector<std::string> Args;
    std::string Depth;
    int Crawled, Checked, Missing, NotCrawled;
  };
  const Case cases[] = {
      {"defaults", {}, "2", 4, 4, 2, 1},
      // The start page's links are still checked.
      {"negative depth", {"-max-depth", "-1"}, "-1", 1, 3, 0, 2},
      {"depth 1", {"-max-depth=1"}, "1", 3, 4, 1, 1},
      // Zero, negative and the longest durations all leave the loopback site reachable.
      {"no time limit", {"-timeout", "0"}, "2", 4, 4, 2, 1},
      {"negative time limit", {"-timeout=-1s"}, "2", 4, 4, 2, 1},
      {"longest time limit", {"-timeout", "9223372036854775807ns"}, "2", 4, 4, 2, 1},
      {"longest time limit in hours", {"-timeout", "2562047h"}, "2", 4, 4, 2, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-target", target, "-quiet"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const RunOutcome r = RunBinary(args, kLimit);
    EXPECT_EQ(r.Stderr, "Starting crawl of " + target + " (depth: " + c.Depth +
                            ")...\n"
                            "Fetching sitemap...\n"
                            "Checking " +
                            std::to_string(c.Checked) +
                            " links...\n"
                            "Building report...\n")
        << c.Label;
    EXPECT_EQ(r.Stderr.find('\r'), std::string::npos) << c.Label;
    EXPECT_EQ(r.Stdout, summary(target, c.Crawled, 3, c.Checked, c.Missing, c.NotCrawled))
        << c.Label;
    EXPECT_EQ(r.ExitStatus, 0) << c.Label;
  }
  // Crawl GETs and link-check HEADs (and any GET fallbacks) all carry the default User-Agent.
  const std::vector<std::string> agents = site.UserAgents();
  EXPECT_GE(agents.size(), 8u);
  for (const std::string& ua : agents) EXPECT_EQ(ua, "sitegauge/1.0");
}

TEST(RunTest, TimeoutBoundsEachRequest) {
  // Page GETs take longer than the limit; HEADs and the sitemap answer at once.
  Site site({.Get = std::chrono::milliseconds(1500)});
  const std::string target = site.Url("/");
  const RunOutcome r = RunBinary({"-timeout", "500ms", "-target", target}, kLimit);
  EXPECT_EQ(r.ExitStatus, 0);
  EXPECT_NE(r.Stderr.find("\rCrawl complete! URLs visited: 1 | Errors: 1\n"), std::string::npos)
      << r.Stderr;
  EXPECT_NE(r.Stderr.find("\rLink checking complete! OK: 1 | Errors: 0\n"), std::string::npos)
      << r.Stderr;
  EXPECT_EQ(r.Stdout, summary(target, 1, 3, 1, 0, 2));
}

TEST(RunTest, EmptyUserAgentSendsNoHeaderAndJsonGoesToStdout) {
  Site site;
  const std::string target = site.Url("/");
  const RunOutcome r =
      RunBinary({"-quiet", "-user-agent=", "-output", "json", "-target", target}, kLimit);
  EXPECT_EQ(r.ExitStatus, 0);
  ASSERT_FALSE(r.Stdout.empty());
  EXPECT_EQ(r.Stdout.front(), '{');
  EXPECT_EQ(r.Stdout.substr(r.Stdout.size() - 2), "}\n");
  EXPECT_NE(r.Stdout.find("\"target\": \"" + target + "\""), std::string::npos) << r.Stdout;
  for (const std::string& ua : site.UserAgents()) EXPECT_EQ(ua, "<none>");

  // Any other -output value, "JSON" included, gives the text summary.
  const RunOutcome text = RunBinary({"-quiet", "-output", "JSON", "-target", target}, kLimit);
  EXPECT_EQ(text.Stdout, summary(target, 4, 3, 4, 2, 1));
}

TEST(RunTest, FastRunPrintsNoProgressLine) {
  Site site;
  const std::string target = site.Url("/");
  const auto start = std::chrono::steady_clock::now();
  const RunOutcome r = RunBinary({"-target", target}, kLimit);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.ExitStatus, 0);
  EXPECT_EQ(r.Stdout, summary(target, 4, 3, 4, 2, 1));

  const std::vector<std::string> expected = {
      "Starting crawl of " + target + " (depth: 2)...\n",
      "\rCrawl complete! URLs visited: 4 | Errors: 0\n",
      "Fetching sitemap...\n",
      "Checking 4 links...\n",
      "\rLink checking complete! OK: 4 | Errors: 0\n",
      "Building report...\n",
  };
  std::string all;
  for (const std::string& m : expected) all += m;
  if (elapsed < std::chrono::milliseconds(500)) {
    // Over before the first tick: the messages alone, byte for byte.
    EXPECT_EQ(r.Stderr, all);
  } else {
    // A slow machine may have drawn a line or two; the messages stay in order.
    std::string why;
    const auto pieces = splitStderr(r.Stderr, expected, site.PageUrls(), &why);
    ASSERT_TRUE(pieces) << why << "\nin: " << r.Stderr;
    EXPECT_EQ(messagesOnly(*pieces), expected);
  }
}

TEST(RunTest, SlowSiteShowsProgressLinesThroughThePhases) {
  // Pages one at a time: /, /a and /b take 100 ms each and /c, crawled last,
  // 700 ms, so that a tick falls after the crawl's last callback; then four
  // HEADs of 250 ms each.
  Site site({.Get = std::chrono::milliseconds(100),
             .LastPageGet = std::chrono::milliseconds(700),
             .Head = std::chrono::milliseconds(250)});
  const std::string target = site.Url("/");
  const RunOutcome r = RunBinary({"-concurrency", "1", "-target", target}, kLimit);
  ASSERT_EQ(r.ExitStatus, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, summary(target, 4, 3, 4, 2, 1));

  const std::string start = "Starting crawl of " + target + " (depth: 2)...\n";
  const std::string crawlDone = "\rCrawl complete! URLs visited: 4 | Errors: 0\n";
  const std::string sitemap = "Fetching sitemap...\n";
  const std::string checking = "Checking 4 links...\n";
  const std::string linksDone = "\rLink checking complete! OK: 4 | Errors: 0\n";
  const std::string building = "Building report...\n";
  const std::vector<std::string> expected = {start,    crawlDone, sitemap,
                                             checking, linksDone, building};
  std::string why;
  const auto pieces = splitStderr(r.Stderr, expected, site.PageUrls(), &why);
  ASSERT_TRUE(pieces) << why << "\nin: " << r.Stderr;
  ASSERT_EQ(messagesOnly(*pieces), expected) << r.Stderr;
  EXPECT_EQ(pieces->front().Message, start) << "a progress line came before the start message";

  // Progress lines by phase.
  std::vector<Piece> crawl, linkCheck;
  std::string phase = start;
  for (const Piece& p : *pieces) {
    if (!p.Message.empty()) {
      phase = p.Message;
    } else if (phase == start) {
      crawl.push_back(p);
    } else if (phase == checking) {
      linkCheck.push_back(p);
    }
  }
  ASSERT_FALSE(crawl.empty()) << r.Stderr;
  for (const Piece& p : crawl) {
    EXPECT_LE(p.Visited, 4);
    EXPECT_EQ(p.Errored, 0);
  }
  // The last line before the closing line was drawn while /c was fetched.
  const Piece& last = crawl.back();
  EXPECT_EQ(last.Visited, 4) << r.Stderr;
  EXPECT_EQ(last.Current, site.Url("/c")) << r.Stderr;

  // The link check counts again from 0; pending and current keep the crawl's values.
  ASSERT_FALSE(linkCheck.empty()) << r.Stderr;
  bool restarted = false;
  for (const Piece& p : linkCheck) {
    EXPECT_EQ(p.Pending, last.Pending) << r.Stderr;
    EXPECT_EQ(p.Current, last.Current) << r.Stderr;
    EXPECT_EQ(p.Errored, 0);
    EXPECT_LE(p.Visited, 4);
    if (p.Visited < 4) restarted = true;
  }
  EXPECT_TRUE(restarted) << r.Stderr;
}

TEST(RunTest, UnusableTargetsFailTheirOneFetchAndTheRunGoesOn) {
  // A server started and stopped at once leaves a port that refuses connections.
  std::optional<TestServer> closed;
  closed.emplace();
  closed->Start();
  const std::string refused = closed->Url("/");
  closed.reset();

  struct Case {
    const char* Label;
    std::string Target;
  };
  const Case cases[] = {
      {"refused connection", refused},
      {"leading blank", " http://127.0.0.1:1/"},
      {"not a URL", "not a url"},
  };
  for (const Case& c : cases) {
    // A plain word stops the reading: the -quiet after it is not seen.
    const RunOutcome r = RunBinary({"-target", c.Target, "word", "-quiet"}, kLimit);
    EXPECT_EQ(r.ExitStatus, 0) << c.Label;
    EXPECT_EQ(r.Stderr.substr(0, r.Stderr.find('\n') + 1),
              "Starting crawl of " + c.Target + " (depth: 2)...\n")
        << c.Label;
    EXPECT_NE(r.Stderr.find("\rCrawl complete! URLs visited: 1 | Errors: 1\n"), std::string::npos)
        << c.Label << ": " << r.Stderr;
    EXPECT_NE(r.Stderr.find("Checking 1 links...\n"), std::string::npos) << c.Label;
    EXPECT_NE(r.Stderr.find("\rLink checking complete! OK: 0 | Errors: 1\n"), std::string::npos)
        << c.Label << ": " << r.Stderr;
    EXPECT_EQ(r.Stdout, summary(c.Target, 1, 0, 1, 1, 0)) << c.Label;
  }
}

TEST(RunTest, EndlessRedirectIsOneCrawlError) {
  TestServer server;
  server.Routes().Get(
      "/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  server.Start();
  const std::string target = server.Url("/loop");
  const RunOutcome r = RunBinary({"-target", target, "-output", "json"}, kLimit);
  EXPECT_EQ(r.ExitStatus, 0);
  EXPECT_NE(r.Stderr.find("\rCrawl complete! URLs visited: 1 | Errors: 1\n"), std::string::npos)
      << r.Stderr;
  EXPECT_NE(r.Stdout.find("stopped after 10 redirects\""), std::string::npos) << r.Stdout;
}

TEST(RunTest, HugeConcurrencyStillRuns) {
  // Far more workers than threads can be started: the run is the same, only bounded.
  Site site;
  const std::string target = site.Url("/");
  const RunOutcome r =
      RunBinary({"-quiet", "-concurrency", "0x7fffffffffffffff", "-target", target}, kLimit);
  EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, summary(target, 4, 3, 4, 2, 1));
}

}  // namespace
}  // namespace sitegauge
