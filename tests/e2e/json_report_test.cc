// One whole run whose JSON report is compared in full. With one worker the
// crawl and the link check run in a fixed order, so even the order of the
// link statuses is known.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "testing/run_binary.h"
#include "testing/server.h"

namespace sitegauge {
namespace {

using testing::RunBinary;
using testing::TestServer;

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(JsonReportTest, SmallSiteReportMatchesInFull) {
  TestServer server;
  auto html = [](const std::string& body) {
    return [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "text/html; charset=utf-8");
    };
  };
  // Raw links as pages carry them: a directory link, a fragment, a query with
  // the characters JSON escapes, a mailto link, a broken link and a text file.
  server.Routes().Get("/", html("<a href=\"a\">a</a> <a href=\"/b/\">b</a> <a href=\"#top\">top</a>"
                                " <a href=\"mailto:x@y\">mail</a> <a href=\"/missing\">gone</a>"));
  server.Routes().Get("/a", html("<a href=\"/\">home</a> <a href=\"?x=1&amp;y=<2>\">q</a>"));
  server.Routes().Get("/b", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("plain", "text/plain");
  });
  server.Routes().Get("/sitemap.xml", [&server](const httplib::Request&, httplib::Response& res) {
    res.set_content("<urlset><url><loc>" + server.Url("/") + "</loc></url><url><loc>" +
                        server.Url("/only-in-sitemap") + "</loc></url></urlset>",
                    "application/octet-stream");
  });
  server.Start();

  const auto run = RunBinary({"-target", server.Url("/"), "-concurrency", "1", "-max-depth", "1",
                              "-output", "json", "-quiet"},
                             std::chrono::seconds(30));
  ASSERT_EQ(run.ExitStatus, 0) << run.Stderr;
  const std::string want = replaceAll(R"({
  "target": "ORIGIN/",
  "crawledUrls": [
    "ORIGIN/",
    "ORIGIN/a",
    "ORIGIN/b",
    "ORIGIN/missing"
  ],
  "sitemapUrls": [
    "ORIGIN/",
    "ORIGIN/only-in-sitemap"
  ],
  "linkStatuses": [
    {
      "url": "ORIGIN/",
      "statusCode": 200,
      "ok": true
    },
    {
      "url": "ORIGIN/a",
      "statusCode": 200,
      "ok": true
    },
    {
      "url": "ORIGIN/b",
      "statusCode": 200,
      "ok": true
    },
    {
      "url": "ORIGIN/missing",
      "statusCode": 404,
      "ok": false
    },
    {
      "url": "ORIGIN/a?x=1\u0026y=\u003c2\u003e",
      "statusCode": 200,
      "ok": true
    }
  ],
  "pageOutlinks": {
    "ORIGIN/": [
      "ORIGIN/",
      "ORIGIN/a",
      "ORIGIN/b",
      "ORIGIN/missing"
    ],
    "ORIGIN/a": [
      "ORIGIN/",
      "ORIGIN/a?x=1\u0026y=\u003c2\u003e"
    ]
  },
  "linkSources": {
    "ORIGIN/": [
      "ORIGIN/",
      "ORIGIN/a"
    ],
    "ORIGIN/a": [
      "ORIGIN/"
    ],
    "ORIGIN/a?x=1\u0026y=\u003c2\u003e": [
      "ORIGIN/a"
    ],
    "ORIGIN/b": [
      "ORIGIN/"
    ],
    "ORIGIN/missing": [
      "ORIGIN/"
    ]
  },
  "missingInSitemap": [
    "ORIGIN/a",
    "ORIGIN/b",
    "ORIGIN/missing"
  ],
  "inSitemapNotCrawled": [
    "ORIGIN/only-in-sitemap"
  ]
}
)",
                                      "ORIGIN", server.Url());
  EXPECT_EQ(run.Stdout, want) << "expected:\n" << want << "\nactual:\n" << run.Stdout;
}

// A standard output that refuses every write, because nobody reads it or
// the disk is full, changes neither the run nor its exit status, in either
// form of the report, and the run does not wait on it.
TEST(JsonReportTest, AStdoutThatRefusesWritesEndsTheRunAsUsual) {
  TestServer server;
  server.Routes().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<a href=\"/a\">a</a> <a href=\"/b\">b</a>", "text/html");
  });
  server.Start();
  struct Row {
    const char* label;
    testing::StdoutTo to;
    const char* form;
  };
  for (const Row& row : {Row{"no reader, json", testing::StdoutTo::kClosedPipe, "json"},
                         Row{"no reader, text", testing::StdoutTo::kClosedPipe, "text"},
                         Row{"full disk, json", testing::StdoutTo::kFullDisk, "json"},
                         Row{"full disk, text", testing::StdoutTo::kFullDisk, "text"}}) {
    const auto run = RunBinary({"-target", server.Url("/"), "-output", row.form, "-quiet"},
                               std::chrono::seconds(30), "sitegauge", {}, row.to);
    EXPECT_FALSE(run.TimedOut) << row.label;
    EXPECT_EQ(run.ExitStatus, 0) << row.label << "\n" << run.Stderr;
    EXPECT_TRUE(run.Stderr.ends_with("Building report...\n")) << row.label << "\n" << run.Stderr;
  }
}

}  // namespace
}  // namespace sitegauge
