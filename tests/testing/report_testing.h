// Report documents for the viewer's tests, in the layout the tool writes:
// the common JSON writer, the members in the report's shape, the optional
// ones left out when empty, linkStatuses null when nothing was checked. The
// link sources and both differences are derived as the report derives them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/json_writer.h"
#include "report/document.h"

namespace sitegauge::viewer::testing {

struct Status {
  std::string Url;
  int Code = 200;
  std::string Err;  // set when Code is 0
};

struct Report {
  std::string Target = "https://site/";
  std::vector<std::string> Crawled;
  std::vector<std::string> Sitemap;
  std::map<std::string, std::string> CrawlErrors;
  std::vector<Status> Statuses;
  std::map<std::string, std::vector<std::string>> Outlinks;  // page → links

  [[nodiscard]] std::string Json() const {
    const std::set<std::string> crawled(Crawled.begin(), Crawled.end());
    const std::set<std::string> sitemap(Sitemap.begin(), Sitemap.end());
    std::map<std::string, std::vector<std::string>> sources;
    for (const auto& [page, links] : Outlinks) {
      for (const std::string& link : links) sources[link].push_back(page);
    }
    std::vector<std::string> missing, notCrawled;
    std::ranges::set_difference(crawled, sitemap, std::back_inserter(missing));
    std::ranges::set_difference(sitemap, crawled, std::back_inserter(notCrawled));

    std::string out;
    JsonWriter w(&out);
    const auto list = [&](const auto& texts) {
      w.BeginArray();
      for (const std::string& t : texts) w.String(t);
      w.End();
    };
    const auto map = [&](const std::map<std::string, std::vector<std::string>>& m) {
      w.BeginObject();
      for (const auto& [key, values] : m) {
        w.Key(key);
        list(std::set<std::string>(values.begin(), values.end()));
      }
      w.End();
    };
    const auto statuses = [&] {
      if (Statuses.empty()) {
        w.Null();
        return;
      }
      w.BeginArray();
      for (const Status& s : Statuses) {
        w.BeginObject();
        w.Key(report::kStatusUrl);
        w.String(s.Url);
        w.Key(report::kStatusCode);
        w.Int(s.Code);
        w.Key(report::kStatusOk);
        w.Bool(s.Code >= 200 && s.Code <= 399);
        if (!s.Err.empty()) {
          w.Key(report::kStatusError);
          w.String(s.Err);
        }
        w.End();
      }
      w.End();
    };
    w.BeginObject();
    for (std::size_t m = 0; m < report::kMemberCount; ++m) {
      const auto member = static_cast<report::Member>(m);
      const auto key = [&] { w.Key(report::MemberName(member)); };
      switch (member) {
        case report::kTarget:
          key();
          w.String(Target);
          break;
        case report::kCrawledUrls:
          key();
          list(crawled);
          break;
        case report::kSitemapUrls:
          if (sitemap.empty()) break;
          key();
          list(sitemap);
          break;
        case report::kCrawlErrors:
          if (CrawlErrors.empty()) break;
          key();
          w.BeginObject();
          for (const auto& [url, message] : CrawlErrors) {
            w.Key(url);
            w.String(message);
          }
          w.End();
          break;
        case report::kLinkStatuses:
          key();
          statuses();
          break;
        case report::kPageOutlinks:
          key();
          map(Outlinks);
          break;
        case report::kLinkSources:
          key();
          map(sources);
          break;
        case report::kMissingInSitemap:
          if (missing.empty()) break;
          key();
          list(missing);
          break;
        case report::kInSitemapNotCrawled:
          if (notCrawled.empty()) break;
          key();
          list(notCrawled);
          break;
        case report::kMemberCount:
          break;
      }
    }
    w.End();
    out.push_back('\n');
    return out;
  }
};

// The example site of the report's documentation, grown a little: a broken
// link on two pages, a link that got no response, a redirect, a crawl error
// and one page in each difference.
inline Report SmallSite() {
  Report r;
  r.Crawled = {"https://site/", "https://site/a", "https://site/b", "https://site/down"};
  r.Sitemap = {"https://site/", "https://site/a", "https://site/b", "https://site/orphan"};
  r.CrawlErrors = {{"https://site/down", "Get \"https://site/down\": EOF"}};
  r.Statuses = {
      {.Url = "https://site/gone", .Code = 404, .Err = ""},
      {.Url = "https://site/", .Code = 200, .Err = ""},
      {.Url = "https://site/a", .Code = 200, .Err = ""},
      {.Url = "https://site/b", .Code = 301, .Err = ""},
      {.Url = "https://other.example/x",
       .Code = 0,
       .Err = "Get \"https://other.example/x\": connection refused"},
      {.Url = "https://site/down", .Code = 0, .Err = "Get \"https://site/down\": EOF"},
      {.Url = "https://site/oops", .Code = 500, .Err = ""},
  };
  r.Outlinks = {
      {"https://site/",
       {"https://site/a", "https://site/b", "https://site/gone", "https://site/down"}},
      {"https://site/a", {"https://site/gone", "https://other.example/x", "https://site/"}},
      {"https://site/b", {"https://site/oops"}},
  };
  return r;
}

// A site whose owner has work of their own under what the machine's network
// did to the rest: a broken link in the footer of every page (a template
// link), own 404s, a 410 and a 500 on two pages, a page missing in the
// sitemap and one in it not crawled, and four other hosts of which none
// answered (no such host for three, a time limit for one), linked from a
// page with no own failure, so that it has the most broken links once the
// hosts are taken to have answered.
inline Report OwnerSite() {
  Report r;
  r.Crawled = {"https://site/",  "https://site/a", "https://site/b",
               "https://site/c", "https://site/d", "https://site/e"};
  r.Sitemap = {"https://site/",  "https://site/a", "https://site/b",
               "https://site/c", "https://site/d", "https://site/orphan"};
  for (const std::string& page : r.Crawled)
    r.Statuses.push_back({.Url = page, .Code = 200, .Err = ""});
  r.Statuses.insert(r.Statuses.end(),
                    {
                        {.Url = "https://site/footer-gone", .Code = 404, .Err = ""},
                        {.Url = "https://site/a1", .Code = 404, .Err = ""},
                        {.Url = "https://site/a2", .Code = 410, .Err = ""},
                        {.Url = "https://site/oops", .Code = 500, .Err = ""},
                        {.Url = "https://site/b1", .Code = 404, .Err = ""},
                    });
  for (const char* host : {"h1", "h2", "h3"}) {
    const std::string url = std::string("https://") + host + ".example/";
    r.Statuses.push_back({.Url = url,
                          .Code = 0,
                          .Err = "Get \"" + url + "\": dial tcp: lookup " + host +
                                 ".example on 127.0.0.53:53: no such host"});
  }
  r.Statuses.push_back(
      {.Url = "https://h4.example/slow",
       .Code = 0,
       .Err = "Get \"https://h4.example/slow\": context deadline exceeded (Client.Timeout "
              "exceeded while awaiting headers)"});
  for (const std::string& page : r.Crawled) r.Outlinks[page] = {"https://site/footer-gone"};
  r.Outlinks["https://site/a"].insert(r.Outlinks["https://site/a"].end(),
                                      {"https://site/a1", "https://site/a2", "https://site/oops"});
  r.Outlinks["https://site/b"].push_back("https://site/b1");
  r.Outlinks["https://site/c"].insert(r.Outlinks["https://site/c"].end(),
                                      {"https://h1.example/", "https://h2.example/",
                                       "https://h3.example/", "https://h4.example/slow"});
  r.Outlinks["https://site/d"].push_back("https://h1.example/");
  return r;
}

}  // namespace sitegauge::viewer::testing
