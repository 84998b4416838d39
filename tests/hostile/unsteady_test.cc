// The tool against sites that falter rather than fight: one that asks to be
// asked later, and one that goes away for good after its first answer. Each
// runs the built binary; the run's own time limit is the test's bound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/listener.h"
#include "testing/raw_server.h"
#include "testing/run_binary.h"
#include "testing/server.h"

namespace sitegauge::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

RunOutcome audit(const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"-output", "json", "-quiet", "-timeout", "5s"};
  args.insert(args.end(), extra.begin(), extra.end());
  const auto start = Clock::now();
  RunOutcome run = RunBinary(args, seconds(90));
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::printf("unsteady case %s: %.2f s\n", info->name(),
              std::chrono::duration<double>(Clock::now() - start).count());
  EXPECT_FALSE(run.TimedOut) << "the run did not end";
  EXPECT_EQ(run.ExitStatus, 0) << run.Stderr;
  return run;
}

TEST(UnsteadySiteTest, EveryThirdRequestToldToComeBackInASecond) {
  struct Arrival {
    Clock::time_point At;
    int Status;
    std::string What;
  };
  std::mutex mu;
  std::vector<Arrival> log;  // protected by mu
  TestServer server;
  const auto page = [&server](int i) { return server.Url("/p/" + std::to_string(i)); };
  server.Routes().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    const bool later = log.size() % 3 == 2;
    log.push_back({Clock::now(), later ? 429 : 200, req.method + " " + req.path});
    if (later) {
      res.status = 429;
      res.set_header("Retry-After", "1");
      return;
    }
    if (req.path == "/") {
      res.set_content("<a href=\"/p/1\">1</a><a href=\"/p/2\">2</a>", "text/html");
    } else if (req.path.starts_with("/p/")) {
      const int i = std::stoi(req.path.substr(3));
      res.set_content(
          "<a href=\"/\">home</a><a href=\"/p/" + std::to_string(i % 4 + 1) + "\">n</a>",
          "text/html");
    } else if (req.path == "/sitemap.xml") {
      std::string xml = "<urlset><url><loc>" + server.Url("/") + "</loc></url>";
      for (int i = 1; i <= 4; ++i) xml += "<url><loc>" + page(i) + "</loc></url>";
      res.set_content(xml + "</urlset>", "application/xml");
    } else {
      log.back().Status = 404;
      res.status = 404;
    }
  });
  server.Start();

  // One worker, so that every request the server sees was sent after the
  // answers before it had arrived.
  const RunOutcome run =
      audit({"-target", server.Url("/"), "-concurrency", "1", "-max-depth", "3"});
  EXPECT_EQ(occurrences(run.Stdout, "\"url\": "), 5U) << run.Stdout;
  EXPECT_EQ(occurrences(run.Stdout, "\"statusCode\": 200"), 5U) << run.Stdout;
  EXPECT_EQ(occurrences(run.Stdout, "\"ok\": false"), 0U) << run.Stdout;
  EXPECT_EQ(run.Stdout.find("crawlErrors"), std::string::npos) << run.Stdout;
  EXPECT_EQ(run.Stdout.find("missingInSitemap"), std::string::npos) << run.Stdout;
  EXPECT_EQ(run.Stdout.find("inSitemapNotCrawled"), std::string::npos) << run.Stdout;

  std::lock_guard lock(mu);
  int told = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].Status != 429) continue;
    ++told;
    for (std::size_t k = i + 1; k < log.size(); ++k) {
      EXPECT_GE(log[k].At - log[i].At, seconds(1))
          << log[k].What << " came inside the pause that the 429 to " << log[i].What
          << " asked for";
    }
  }
  EXPECT_GE(told, 5) << "the site did not limit the run as meant";
}

TEST(UnsteadySiteTest, HostGoneForGoodAfterItsFirstAnswerLinkedAThousandTimes) {
  // The target answers its start page, which links to 1,000 of its own
  // pages, and then takes no more connections.
  Listener listener;
  const std::string origin = listener.Origin();
  std::string page;
  for (int i = 0; i < 1000; ++i) page += "<a href=\"/l/" + std::to_string(i) + "\">l</a>";
  std::jthread site([&listener, &page] {
    const int fd = listener.Accept();
    listener.Close();
    if (fd < 0) return;
    RawServer::ReadRequestHead(fd);
    RawServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                               std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" +
                               page);
    ::close(fd);
  });

  // The sitemap's request meets the host gone and waits out one back-off
  // (the audited host's, about a minute); every request after it fails at
  // once, saying the host went away. A back-off per URL would outlast the
  // run's limit many times over.
  const RunOutcome run = audit({"-target", origin + "/", "-max-depth", "0", "-concurrency", "10"});
  site.join();
  EXPECT_EQ(occurrences(run.Stdout, "\"url\": "), 1001U);
  EXPECT_EQ(occurrences(run.Stdout, "\"error\": \"Get \\\"" + origin + "/"), 1001U);
  EXPECT_EQ(occurrences(run.Stdout,
                        ": connect: connection refused (the host stopped answering during the "
                        "run)\""),
            1001U)
      << run.Stdout;
  EXPECT_EQ(run.Stdout.find("crawlErrors"), std::string::npos);
}

}  // namespace
}  // namespace sitegauge::testing
