/*
 * Runs whole crawls against loopback HTTP servers and compares the outcome with what each site
 * should give. Most tests build a site from a table or a function of the path, crawl it through
 * the shared fixture, turn the result's ids into texts, and check visits, outlinks, errors and the
 * requests the server counted. The depth tests predict the crawl with a sequential breadth-first
 * search and compare the result with that. The tests on cut bodies speak raw HTTP over sockets, so
 * that they can end or stall an answer in mid-body. Page functions and callbacks run on other
 * threads during a crawl, so what they change is locked or atomic.
 */
#include "crawler/crawler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/closed_port.h"
#include "testing/listener.h"
#include "testing/raw_server.h"
#include "testing/server.h"

namespace sitegauge::crawler {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Key;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

// One answer of the site. The defaults give a 200 HTML page with an empty body, so a test names
// only what differs. Location is sent whatever the status, so a redirect needs a 3xx Status beside
// it.
struct Page {
  int Status = 200;
  std::string ContentType = "text/html";
  std::string Body;
  std::string Location;  // sent as Location when set
};

// A loopback site whose pages come from a function of the path (a path it
// answers nullopt for is a 404), counting the requests for each path.
class Site {
 public:
  using Pages = std::function<std::optional<Page>(const std::string& path)>;

  // The route handler keeps this, so a Site has to stay where it was built. The mutex member
  // already rules out copies and moves; serve can still return one because the object is
  // constructed directly in the caller's variable. The route is set before the server starts, so
  // no request can come ahead of it.
  explicit Site(Pages pages) : pages_(std::move(pages)) {
    server_.Routes().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The lock covers the count alone. A page function may sleep to play a slow page (see
        // serve), and holding mu_ meanwhile would hold up the other answers as well, so that no
        // fast path could overtake a slow one. Counting before the answer is made also means that
        // a client holding its answer can rely on the hit being there.
        std::lock_guard lock(mu_);
        ++hits_[req.path];
      }
      std::optional<Page> page = pages_(req.path);
      // A nullopt page is still a counted request, so a test can tell a missing page that was
      // asked for from one that never was.
      if (!page) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
      }
      res.status = page->Status;
      if (!page->Location.empty()) res.set_header("Location", page->Location);
      res.set_content(page->Body, page->ContentType.c_str());
    });
    server_.Start();
  }
  // Delegates to the constructor above with a lookup in the table. The lambda owns the table,
  // which is only read after that, so several requests can search it at once without a lock, and a
  // temporary map passed by the caller need not outlive the call.
  explicit Site(std::map<std::string, Page> pages)
      : Site([pages = std::move(pages)](const std::string& path) -> std::optional<Page> {
          auto it = pages.find(path);
          if (it == pages.end()) return std::nullopt;
          return it->second;
        }) {}

  [[nodiscard]] std::string Url(std::string_view path = "") const { return server_.Url(path); }
  // Looks up with find rather than [], so that asking about a path nobody requested gives 0
  // without adding it to the map, and AllHits goes on listing requested paths only.
  [[nodiscard]] int Hits(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
  }
  // Returns a copy made under the lock, so a test can keep it as the state before a crawl and
  // subtract it from a later one.
  [[nodiscard]] std::map<std::string, int> AllHits() const {
    std::lock_guard lock(mu_);
    return hits_;
  }
  [[nodiscard]] int Requests() const { return server_.RequestCount(); }

 private:
  const Pages pages_;
  mutable std::mutex mu_;
  std::map<std::string, int> hits_;  // protected by mu_
  testing::TestServer server_;       // last: stops before the members above go
};

Page page(int status, std::string contentType, std::string body, std::string location = "") {
  return Page{.Status = status,
              .ContentType = std::move(contentType),
              .Body = std::move(body),
              .Location = std::move(location)};
}
Page html(std::string body) { return page(200, "text/html", std::move(body)); }

// Order and duplicates are kept, which the tests on visit order and on repeated links rely on. The
// hrefs go into the attribute unescaped, so a double quote in one would end it early.
std::string anchors(const std::vector<std::string>& hrefs) {
  std::string body = "<!doctype html><html><body>\n";
  for (const std::string& h : hrefs) body += "<a href=\"" + h + "\">x</a>\n";
  return body + "</body></html>\n";
}

// The crawl's results as texts, for comparisons that name URLs.
struct Texts {
  std::vector<std::string> Visited;  // in visit order
  std::map<std::string, std::string> Errors;
  std::map<std::string, std::vector<std::string>> Outlinks;
};

// Visited and each page's link list keep the order of the result, while Errors and Outlinks become
// maps sorted by URL text, so matchers such as ElementsAre can name their entries in a fixed
// order. A page has a key in Outlinks only if the crawl recorded links for it; reading an absent
// one with [] yields an empty list and adds the key.
Texts texts(const CrawlResult& r) {
  Texts t;
  for (UrlId id : r.Visited) t.Visited.emplace_back(r.Urls.Text(id));
  for (const auto& [id, err] : r.Errors) t.Errors[std::string(r.Urls.Text(id))] = err.Message;
  for (const auto& [page, links] : r.Outlinks) {
    auto& out = t.Outlinks[std::string(r.Urls.Text(page))];
    for (UrlId l : links) out.emplace_back(r.Urls.Text(l));
  }
  return t;
}

// Records every callback, in the order they came.
struct Calls {
  std::mutex mu;
  std::vector<std::string> events;  // "visited URL" / "error URL"
  // The starting values lie outside the lengths these crawls report, -1 below and 1 << 30 above,
  // so the first callback replaces both.
  std::int64_t maxPending = -1;
  std::int64_t minPending = 1 << 30;
  std::set<const std::string_view*> texts;  // the addresses callbacks were handed

  // Called from several workers at once, hence the lock. A worker calls visited before it fetches
  // and error afterwards, so for one URL the two events stand in that order, although events of
  // other URLs may fall between them.
  void note(const std::string& what, const std::string_view& url, std::int64_t pending) {
    std::lock_guard lock(mu);
    events.push_back(what + " " + std::string(url));
    maxPending = std::max(maxPending, pending);
    minPending = std::min(minPending, pending);
    // This is the address of the string_view object that was passed, not of its characters, so a
    // callback handed a temporary copy of the text would show up as a different pointer.
    texts.insert(&url);
  }
  // The callback holds this, so the Calls object must outlive the crawl. A local of the test does,
  // because Crawl returns only after its workers have ended.
  VisitedCallback visited() {
    return [this](const std::string_view& url, std::int64_t, std::int64_t pending) {
      note("visited", url, pending);
    };
  }
  ErrorCallback error() {
    return [this](const std::string_view& url, const Error&, std::int64_t pending) {
      note("error", url, pending);
    };
  }
  int count(const std::string& what) {
    std::lock_guard lock(mu);
    return static_cast<int>(std::ranges::count_if(
        events, [&](const std::string& e) { return e.starts_with(what + " "); }));
  }
};

// GoogleTest builds a new fixture for each test, so the crawls within one test share client_,
// while no two tests do.
class CrawlTest : public ::testing::Test {
 protected:
  CrawlResult crawl(const std::string& start, std::int64_t maxDepth, int concurrency = 4,
                    bool sameHostOnly = true, Calls* calls = nullptr,
                    Outlinks outlinks = Outlinks::kListed) {
    // With no Calls the crawl gets empty callbacks, which it tests for and skips, so the tests
    // that pass none also cover that path.
    VisitedCallback onVisited = calls ? calls->visited() : VisitedCallback();
    ErrorCallback onError = calls ? calls->error() : ErrorCallback();
    return Crawl(std::stop_token(), start, maxDepth, concurrency, sameHostOnly, client_,
                 "sitegauge-test", onVisited, onError, outlinks);
  }

  // Static because it supplies the initializer of client_, while the fixture is still being built.
  // The slowest page served here waits 300 ms, well inside the ten seconds; the time limit test
  // takes these options and shortens Timeout.
  static http::ClientOptions clientOptions() {
    http::ClientOptions options;
    options.Timeout = std::chrono::seconds(10);
    return options;
  }

  http::Client client_{clientOptions()};
};

// Takes a copy, so the original keeps its order. Crawls with several workers are compared through
// this, since the order of visits within a level depends on which worker gets there first.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::ranges::sort(v);
  return v;
}

// Links are queued only while the page's depth is below maxDepth. The start page has depth 0, and
// 0 < 0, 0 < -1 and 0 < -100 are all false, so its links are interned and listed but no task is
// put for them.
TEST_F(CrawlTest, DepthZeroOrBelowFetchesOnlyTheStartPageButRecordsItsLinks) {
  Site site(std::map<std::string, Page>{
      {"/", html(anchors({"/a", "b", "https://elsewhere.example"}))},
      {"/a", html(anchors({"/c"}))},
  });
  for (std::int64_t depth : {0, -1, -100}) {
    SCOPED_TRACE("maxDepth " + std::to_string(depth));
    // One site serves all three crawls, so requests are counted as a difference.
    const int before = site.Requests();
    Texts t = texts(crawl(site.Url("/"), depth));
    EXPECT_THAT(t.Visited, ElementsAre(site.Url("/")));
    EXPECT_THAT(t.Errors, IsEmpty());
    // The relative link b resolves to /b, and a URL with a host but no path is expected with the
    // path written as /. after the host. The foreign link is listed although it could not have
    // been fetched under the same-host rule.
    EXPECT_THAT(t.Outlinks[site.Url("/")], UnorderedElementsAre(site.Url("/a"), site.Url("/b"),
                                                                "https://elsewhere.example/."));
    EXPECT_EQ(t.Outlinks.size(), 1u);
    EXPECT_EQ(site.Requests() - before, 1);
  }
}

// Two ways to fail before any answer comes: a port that refuses the connection, and a URL whose
// IPv6 bracket is never closed. The start URL is queued without the host test or normalizing, and
// a page enters Visited before its fetch, so both count as visited and then as an error under the
// exact text given.
TEST_F(CrawlTest, FailingStartURLIsVisitedAndRecordedAsError) {
  testing::ClosedPort closed;
  const std::string refused = closed.Url("/");
  for (const std::string& start : {refused, std::string("http://[::1/")}) {
    SCOPED_TRACE(start);
    Calls calls;
    CrawlResult r = crawl(start, 2, 2, true, &calls);
    Texts t = texts(r);
    EXPECT_THAT(t.Visited, ElementsAre(start));
    ASSERT_EQ(t.Errors.size(), 1u);
    // The client's message names the URL; its wording is the client's own.
    EXPECT_THAT(t.Errors.begin()->second, ::testing::HasSubstr(start));
    EXPECT_EQ(t.Errors.begin()->first, start);
    EXPECT_THAT(t.Outlinks, IsEmpty());
    EXPECT_THAT(calls.events, ElementsAre("visited " + start, "error " + start));
  }
}

// A page is parsed only for status 200 and a Content-Type that begins with text/html, compared by
// case. The charset row passes because only the prefix counts, and TEXT/HTML fails. A page turned
// away here is a normal visit, not an error: it is missing from Outlinks but not from Visited.
TEST_F(CrawlTest, OnlyOKResponsesWithAnHTMLTypeAreParsed) {
  const std::string body = anchors({"/linked"});
  struct Case {
    const char* label;
    int status;
    std::string contentType;
    bool parsed;
  };
  const std::vector<Case> cases = {
      {"html", 200, "text/html", true},
      {"html with charset", 200, "text/html; charset=utf-8", true},
      {"not found", 404, "text/html", false},
      {"server error", 500, "text/html", false},
      {"created", 201, "text/html", false},
      {"json", 200, "application/json", false},
      {"upper-case type", 200, "TEXT/HTML", false},
      {"xhtml", 200, "application/xhtml+xml", false},
      {"empty type", 200, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Site site(std::map<std::string, Page>{
        {"/", page(c.status, c.contentType, body)},
        {"/linked", html("")},
    });
    Texts t = texts(crawl(site.Url("/"), 3));
    EXPECT_THAT(t.Errors, IsEmpty());
    if (c.parsed) {
      // The order is certain even with four workers, because /linked is unknown until the start
      // page has been read.
      EXPECT_THAT(t.Visited, ElementsAre(site.Url("/"), site.Url("/linked")));
      EXPECT_THAT(t.Outlinks[site.Url("/")], ElementsAre(site.Url("/linked")));
    } else {
      EXPECT_THAT(t.Visited, ElementsAre(site.Url("/")));
      EXPECT_THAT(t.Outlinks, IsEmpty());
    }
  }
}

TEST_F(CrawlTest, LinksAfterARedirectResolveAgainstTheFinalURL) {
  // A directory link loses its slash by the URL rules, the server puts it
  // back, and the page's relative links resolve under the directory.
  Site site(std::map<std::string, Page>{
      {"/", html(anchors({"/docs/15/"}))},
      {"/docs/15", page(301, "text/html", "", "/docs/15/")},
      {"/docs/15/", html(anchors({"intro.html", "../14/", "#top"}))},
      {"/docs/15/intro.html", html("")},
      {"/docs/14", page(301, "text/html", "", "/docs/14/")},
      {"/docs/14/", html("")},
  });
  Texts t = texts(crawl(site.Url("/"), 3));
  EXPECT_THAT(t.Errors, IsEmpty());
  // Visited and keyed under the task URL, not the URL the redirect ended on.
  EXPECT_THAT(t.Visited,
              UnorderedElementsAre(site.Url("/"), site.Url("/docs/15"),
                                   site.Url("/docs/15/intro.html"), site.Url("/docs/14")));
  // The other two pages have no links, and a page without links gets no entry in the graph.
  EXPECT_THAT(t.Outlinks, ElementsAre(Key(site.Url("/")), Key(site.Url("/docs/15"))));
  // The link #top resolves to /docs/15/, and losing its slash turns it into /docs/15, the page's
  // own task URL, so the page lists itself.
  EXPECT_THAT(t.Outlinks[site.Url("/docs/15")],
              UnorderedElementsAre(site.Url("/docs/15/intro.html"), site.Url("/docs/14"),
                                   site.Url("/docs/15")));
  // Resolved against the task URL /docs/15, intro.html would have come out as /docs/intro.html.
  // Zero hits there and one hit under /docs/15/ show that the redirect's end was the base.
  EXPECT_EQ(site.Hits("/docs/intro.html"), 0);
  EXPECT_EQ(site.Hits("/docs/15/intro.html"), 1);
}

TEST_F(CrawlTest, AStartURLThatRedirectsResolvesAgainstWhereItEnded) {
  Site site(std::map<std::string, Page>{
      {"/dir/start", page(302, "text/html", "", "/other/final")},
      {"/other/final", html(anchors({"page", "/other/final"}))},
      {"/other/page", html("")},
  });
  const std::string start = site.Url("/dir/start");
  Texts t = texts(crawl(start, 1));
  // The page at /other/final is fetched twice, once through the redirect and once under its own
  // URL. The crawl knows the first fetch as /dir/start only, so the link to /other/final is a URL
  // it has not yet seen, and depth 1 allows one more step.
  EXPECT_THAT(t.Visited,
              UnorderedElementsAre(start, site.Url("/other/page"), site.Url("/other/final")));
  EXPECT_THAT(t.Outlinks, ElementsAre(Key(start), Key(site.Url("/other/final"))));
  EXPECT_THAT(t.Outlinks[start],
              UnorderedElementsAre(site.Url("/other/page"), site.Url("/other/final")));
  EXPECT_EQ(site.Hits("/dir/page"), 0);
  EXPECT_EQ(site.Hits("/dir/start"), 1);
}

// The seven links of the start page come down to two URLs: the fragment of /a#top is dropped, ./a
// resolves to /a, and /a/ loses its slash. The links back to the start and from /a to itself are
// listed, but those URLs have already been taken from the queue, so they are not queued again.
TEST_F(CrawlTest, SelfAndRepeatedLinksAreListedOnceAndFetchedOnce) {
  Site site(std::map<std::string, Page>{
      {"/", html(anchors({"/", "/a", "/a", "/a#top", "./a", "/a/", "/"}))},
      {"/a", html(anchors({"/a", "/", "/a"}))},
  });
  Texts t = texts(crawl(site.Url("/"), 5));
  EXPECT_THAT(t.Visited, ElementsAre(site.Url("/"), site.Url("/a")));
  EXPECT_THAT(t.Outlinks[site.Url("/")], UnorderedElementsAre(site.Url("/"), site.Url("/a")));
  EXPECT_THAT(t.Outlinks[site.Url("/a")], UnorderedElementsAre(site.Url("/a"), site.Url("/")));
  EXPECT_THAT(site.AllHits(), ElementsAre(std::pair("/", 1), std::pair("/a", 1)));
}

// Eight workers read the forty pages, so several may meet /shared while it is still unqueued. The
// compare-and-exchange on its state lets one of them put the task, which gives a single hit, while
// each page still lists the link once although it holds it twice.
TEST_F(CrawlTest, AURLLinkedFromManyPagesIsFetchedOnceAndListedByEach) {
  std::vector<std::string> pages;
  for (int i = 0; i < 40; ++i) pages.push_back("/p" + std::to_string(i));
  Site site([&](const std::string& path) -> std::optional<Page> {
    if (path == "/") return html(anchors(pages));
    if (path == "/shared") return html(anchors({"/"}));
    return html(anchors({"/shared", "/shared"}));
  });
  Texts t = texts(crawl(site.Url("/"), 3, 8));
  // The start page, the forty pages and /shared.
  EXPECT_EQ(t.Visited.size(), 42u);
  for (const std::string& p : pages) {
    EXPECT_THAT(t.Outlinks[site.Url(p)], ElementsAre(site.Url("/shared"))) << p;
    EXPECT_EQ(site.Hits(p), 1) << p;
  }
  EXPECT_EQ(site.Hits("/shared"), 1);
  EXPECT_EQ(site.Hits("/"), 1);
}

TEST_F(CrawlTest, KeepingOnlyWhetherURLsWereLinkedLeavesTheSameURLsToCheck) {
  // The start URL is the one URL interned without being a link: linked back
  // in one site, never in the other.
  const struct {
    const char* Name;
    std::map<std::string, Page> Pages;
  } cases[] = {
      {"start linked back",
       {{"/", html(anchors({"/a", "/gone"}))}, {"/a", html(anchors({"/", "/b"}))}}},
      {"start never linked",
       {{"/", html(anchors({"/a", "/a#x", "/gone"}))},
        {"/a", html(anchors({"/b", "https://elsewhere.example/"}))}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Site site(c.Pages);
    auto checked = [](const CrawlResult& r) {
      std::vector<std::string> out;
      for (const UrlId id : r.VisitedAndLinked()) out.emplace_back(r.Urls.Text(id));
      return sorted(out);
    };
    // Both crawls run over the same site at depth 1, so /b, linked from a page at that depth, is
    // interned but not fetched. It must be among the URLs to check in both modes, once through the
    // lists and once through the Linked flags.
    const CrawlResult listed = crawl(site.Url("/"), 1);
    const CrawlResult counted = crawl(site.Url("/"), 1, 4, true, nullptr, Outlinks::kLinkedOnly);
    EXPECT_TRUE(listed.Linked.empty());
    EXPECT_TRUE(counted.Outlinks.empty());
    // Linked is indexed by UrlId, so it needs an entry for each interned URL, the unfetched ones
    // included.
    EXPECT_EQ(counted.Linked.size(), counted.Urls.Size());
    EXPECT_EQ(checked(counted), checked(listed));
    EXPECT_EQ(sorted(texts(counted).Visited), sorted(texts(listed).Visited));
  }
}

// The two sites are up at the same time and so listen on different ports, which is enough to make
// the second one foreign to the crawl.
TEST_F(CrawlTest, SameHostOnlyKeepsTheCrawlOnTheStartHostAndPort) {
  Site other(std::map<std::string, Page>{{"/x", html(anchors({"/y"}))}, {"/y", html("")}});
  const std::string away = other.Url("/x");
  Site site(std::map<std::string, Page>{
      {"/", html(anchors({away, "/local"}))},
      {"/local", html("")},
  });
  {
    Texts t = texts(crawl(site.Url("/"), 3, 2, true));
    EXPECT_THAT(t.Visited, ElementsAre(site.Url("/"), site.Url("/local")));
    // The host rule decides what is queued, not what is listed: the foreign link stays in the
    // page's outlinks although the other site sees no request.
    EXPECT_THAT(t.Outlinks[site.Url("/")], UnorderedElementsAre(away, site.Url("/local")));
    EXPECT_EQ(other.Requests(), 0);
  }
  {
    // Without the rule the crawl follows /x on to /y, at depths 1 and 2 of the 3 allowed.
    Texts t = texts(crawl(site.Url("/"), 3, 2, false));
    EXPECT_THAT(t.Visited,
                UnorderedElementsAre(site.Url("/"), site.Url("/local"), away, other.Url("/y")));
    EXPECT_THAT(t.Outlinks[away], ElementsAre(other.Url("/y")));
    EXPECT_EQ(other.Hits("/x"), 1);
    EXPECT_EQ(other.Hits("/y"), 1);
  }
}

// The start page is at depth 0, /1 at 1 and /2 at 2. With maxDepth 2 the test 2 < 2 fails on /2,
// so /3 is listed but gets no task.
TEST_F(CrawlTest, LinksOnTheDeepestPagesAreRecordedButNotQueued) {
  Site site(std::map<std::string, Page>{
      {"/", html(anchors({"/1"}))},
      {"/1", html(anchors({"/2"}))},
      {"/2", html(anchors({"/3", "/"}))},
      {"/3", html("")},
  });
  Texts t = texts(crawl(site.Url("/"), 2));
  EXPECT_THAT(t.Visited, ElementsAre(site.Url("/"), site.Url("/1"), site.Url("/2")));
  EXPECT_THAT(t.Outlinks[site.Url("/2")], UnorderedElementsAre(site.Url("/3"), site.Url("/")));
  EXPECT_EQ(site.Hits("/3"), 0);
}

TEST_F(CrawlTest, TheFirstBaseElementSetsWhereLinksResolve) {
  Site site(std::map<std::string, Page>{
      // Links before the base element use it too; a second one plays no part.
      {"/dir/page", html("<html><head><title>t</title></head><body><a href=\"before\">b</a>"
                         "<base href=\"/base/real/\"><a href=\"next\">n</a><base href=\"/no/\">"
                         "<a href=\"../up\">u</a></body></html>")},
      // A relative base resolves against the URL the redirect ended on.
      {"/moved", page(301, "text/html", "", "/dir/moved/")},
      {"/dir/moved/", html("<base href=\"sub/\"><a href=\"x\">x</a>")},
      // A base that is not http or https is ignored.
      {"/js", html("<base href=\"javascript:go()\"><a href=\"y\">y</a>")},
  });
  // For /dir/page the base is /base/real/, so ../up gives /base/up and before resolves under the
  // base although it precedes it. For /moved, sub/ is first joined to /dir/moved/. For /js the
  // base is dropped, so y resolves against /js itself and gives /y.
  for (const auto& [start, want] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"/dir/page", {"/base/real/before", "/base/real/next", "/base/up"}},
           {"/moved", {"/dir/moved/sub/x"}},
           {"/js", {"/y"}},
       }) {
    SCOPED_TRACE(start);
    std::vector<std::string> urls;
    for (const std::string& w : want) urls.push_back(site.Url(w));
    // At depth 0 only the start page is fetched, so the link targets need not exist on the site.
    Texts t = texts(crawl(site.Url(start), 0));
    EXPECT_THAT(t.Outlinks, ElementsAre(Key(site.Url(start))));
    EXPECT_THAT(t.Outlinks[site.Url(start)], UnorderedElementsAreArray(urls));
  }
}

TEST_F(CrawlTest, LinksOfALegacyEncodedPageAreTheOnesABrowserRequests) {
  // A raw Latin-1 byte and its character reference are one link.
  const std::string latin1 = "<a href=\"caf\xE9.html\">1</a><a href=\"caf&eacute;.html\">2</a>";
  Site site(std::map<std::string, Page>{
      {"/header", page(200, "text/html; charset=ISO-8859-1", latin1)},
      {"/meta", html("<!doctype html><html><head><meta charset=\"iso-8859-1\">"
                     "<title>t</title></head><body>" +
                     latin1 + "</body></html>")},
      {"/undeclared", html(latin1)},
      {"/caf\xC3\xA9.html", html("")},
  });
  // In Latin-1 the byte E9 is é, the same character as the reference. Once the page is decoded
  // both links hold that character, whose UTF-8 bytes C3 A9 are percent-encoded, so one URL is
  // left. The first page declares its charset in the header, the second in a meta element alone.
  for (const std::string start : {"/header", "/meta"}) {
    SCOPED_TRACE(start);
    // The server counts hits under the decoded path, so the key holds the raw UTF-8 bytes rather
    // than %C3%A9. Both start pages lead to this same page, hence the difference.
    const int before = site.Hits("/caf\xC3\xA9.html");
    Texts t = texts(crawl(site.Url(start), 1));
    EXPECT_THAT(t.Outlinks[site.Url(start)], ElementsAre(site.Url("/caf%C3%A9.html")));
    EXPECT_THAT(t.Visited, ElementsAre(site.Url(start), site.Url("/caf%C3%A9.html")));
    EXPECT_EQ(site.Hits("/caf\xC3\xA9.html") - before, 1);
  }
  // A page that declares nothing is read as UTF-8, byte for byte.
  Texts t = texts(crawl(site.Url("/undeclared"), 0));
  // Here the raw byte stays E9 while the reference still stands for the character é, so the two
  // links part into %E9 and %C3%A9.
  EXPECT_THAT(t.Outlinks[site.Url("/undeclared")],
              UnorderedElementsAre(site.Url("/caf%E9.html"), site.Url("/caf%C3%A9.html")));
}

TEST_F(CrawlTest, VisitsInBreadthFirstOrderWhenLinksOverflowTheQueue) {
  // With one worker the queue holds two tasks; the start page's ten links and
  // each child's link must still come out first-in-first-out.
  Site site([](const std::string& path) -> std::optional<Page> {
    if (path == "/") {
      std::vector<std::string> links;
      for (int i = 0; i < 10; ++i) links.push_back("/p" + std::to_string(i));
      return html(anchors(links));
    }
    // Page /p3 links to /q3, so the order of the /q pages shows the order in which the /p pages
    // were read. The link back to the start adds no task.
    if (path.starts_with("/p")) return html(anchors({"/q" + path.substr(2), "/"}));
    return html("");
  });
  Texts t = texts(crawl(site.Url("/"), 2, 1));
  std::vector<std::string> want = {site.Url("/")};
  // The /q links are found while /p pages still wait, but they go into the next level of the
  // queue, and the lower level is taken first. So all ten /p pages come before /q0.
  for (int i = 0; i < 10; ++i) want.push_back(site.Url("/p" + std::to_string(i)));
  for (int i = 0; i < 10; ++i) want.push_back(site.Url("/q" + std::to_string(i)));
  EXPECT_EQ(t.Visited, want);
}

TEST_F(CrawlTest, PagesWithAThousandLinksEachDoNotStallTheCrawl) {
  // The start page and twenty hub pages carry a thousand links each, far more
  // than the queue holds (two or four tasks), into a pool of two thousand
  // leaves; depth 2 reaches every leaf. The leaves carry two links each, so
  // the test stays fast under the sanitizers.
  constexpr int kHubs = 20;
  constexpr int kLeaves = 2000;
  constexpr int kLinks = 1000;
  auto leaf = [](int i) { return "/l/" + std::to_string(i % kLeaves); };
  auto links = [](const std::vector<std::string>& hrefs) {
    std::string body = "<html><body>";
    for (const std::string& h : hrefs) body += "<a href=\"" + h + "\">x</a>";
    return body + "</body></html>";
  };
  std::vector<std::string> start;
  // Each fiftieth link is a hub, k = 0, 50, up to 950, which makes the twenty hubs /h/0 to /h/19.
  // The other 980 links are leaves.
  for (int k = 0; k < kLinks; ++k) {
    start.push_back(k % 50 == 0 ? "/h/" + std::to_string(k / 50) : leaf(k));
  }
  const std::string startPage = links(start);
  Site site([&](const std::string& path) -> std::optional<Page> {
    if (path == "/") return html(startPage);
    if (path.starts_with("/h/")) {
      const int hub = std::stoi(path.substr(3));
      std::vector<std::string> hrefs;
      // Hub h links to the thousand leaves from h × 100 on, modulo 2000. Hub 0 covers 0 to 999 and
      // hub 19 covers 1900 to 2899, which wraps round to 899, so together the hubs reach all 2000
      // leaves.
      for (int k = 0; k < kLinks; ++k) hrefs.push_back(leaf(hub * 100 + k));
      return html(links(hrefs));
    }
    if (path.starts_with("/l/")) return html(links({"/", leaf(std::stoi(path.substr(3)) + 1)}));
    return std::nullopt;
  });
  std::vector<std::string> want = {site.Url("/")};
  for (int i = 0; i < kHubs; ++i) want.push_back(site.Url("/h/" + std::to_string(i)));
  for (int i = 0; i < kLeaves; ++i) want.push_back(site.Url(leaf(i)));
  want = sorted(want);
  // The same site serves both crawls. Each should make 1 + 20 + 2000 = 2021 requests, however many
  // pages link to a leaf.
  for (int concurrency : {1, 2}) {
    SCOPED_TRACE("concurrency " + std::to_string(concurrency));
    const int before = site.Requests();
    Calls calls;
    CrawlResult r = crawl(site.Url("/"), 2, concurrency, true, &calls);
    Texts t = texts(r);
    EXPECT_EQ(sorted(t.Visited), want);
    EXPECT_EQ(site.Requests() - before, static_cast<int>(want.size()));
    EXPECT_THAT(t.Errors, IsEmpty());
    // Each page of this site has links, the deepest leaves too, so each visited page has an entry.
    // Hub 3 links to leaves 300 to 1299, all different, so its list keeps the full thousand.
    EXPECT_EQ(t.Outlinks.size(), want.size());
    EXPECT_EQ(t.Outlinks[site.Url("/h/3")].size(), static_cast<std::size_t>(kLinks));
    EXPECT_GE(calls.minPending, 0);
    // The length handed to callbacks is capped at the queue's capacity, two for each worker,
    // although far more tasks may really be waiting.
    EXPECT_LE(calls.maxPending, 2 * concurrency);
  }
}

// A site given as each page's links and how late it answers: the fixture of
// the depth tests. A path that is not a key answers 404.
struct LinkedPage {
  std::vector<std::string> Links;
  int DelayMs = 0;
};
using LinkedSite = std::map<std::string, LinkedPage>;

// The expected crawl of a LinkedSite: a plain, one-at-a-time breadth-first
// search over the fixture's own link lists, each path with its depth, in the
// order a single worker visits them. Kept apart from the crawler's code on
// purpose, so that the crawl is checked against an independent account.
std::vector<std::pair<std::string, std::int64_t>> breadthFirst(const LinkedSite& site,
                                                               std::int64_t maxDepth) {
  std::vector<std::pair<std::string, std::int64_t>> order;
  // A path is marked when it is queued, not when it is taken, so it enters the queue once. As the
  // queue runs in order of depth, the first page to find a path gives it its shortest depth.
  std::set<std::string> seen = {"/"};
  std::deque<std::pair<std::string, std::int64_t>> queue = {{"/", 0}};
  while (!queue.empty()) {
    auto [path, depth] = queue.front();
    queue.pop_front();
    order.emplace_back(path, depth);
    auto it = site.find(path);
    // A path the site lacks is already in the order by now, since a 404 is a visit as well. A page
    // at maxDepth is likewise visited without its links being followed.
    if (it == site.end() || depth >= maxDepth) continue;
    for (const std::string& link : it->second.Links) {
      if (seen.insert(link).second) queue.emplace_back(link, depth + 1);
    }
  }
  return order;
}

// Serves a LinkedSite; each answer waits the page's delay first.
Site serve(const LinkedSite& pages) {
  // The site table is copied into the page function, so the Site does not depend on the caller's
  // table staying alive.
  return Site([pages](const std::string& path) -> std::optional<Page> {
    auto it = pages.find(path);
    if (it == pages.end()) return std::nullopt;
    // The wait happens on the server's side, after the request was counted. It keeps one crawl
    // worker's request open while the other workers go on with faster pages.
    if (it->second.DelayMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(it->second.DelayMs));
    }
    return html(anchors(it->second.Links));
  });
}

// Crawls a LinkedSite and compares the result with the plain search: the
// visited set, each visit's depth, every page's links, one request a page,
// and with one worker the visit order itself.
class DepthTest : public CrawlTest {
 protected:
  // The expected values are worked out from the table alone, and requests are counted as a
  // difference, so one Site can serve several calls in a row.
  void expectPlainSearch(const LinkedSite& pages, const Site& site, std::int64_t maxDepth,
                         int concurrency) {
    SCOPED_TRACE("maxDepth " + std::to_string(maxDepth) + ", concurrency " +
                 std::to_string(concurrency));
    const auto want = breadthFirst(pages, maxDepth);
    const std::map<std::string, int> hitsBefore = site.AllHits();

    std::mutex mu;
    std::map<std::string, std::int64_t> depths;  // protected by mu
    // Runs on several workers at once. A second visit of a URL would only overwrite its depth
    // here, so repeats are caught by the comparison of Visited, which keeps duplicates, and by the
    // request counts.
    VisitedCallback onVisited = [&](const std::string_view& url, std::int64_t depth, std::int64_t) {
      std::lock_guard lock(mu);
      depths[std::string(url)] = depth;
    };
    const CrawlResult r = Crawl(std::stop_token(), site.Url("/"), maxDepth, concurrency, true,
                                client_, "sitegauge-test", onVisited, {});
    const Texts t = texts(r);

    std::vector<std::string> wantOrder;
    std::map<std::string, std::int64_t> wantDepths;
    std::map<std::string, std::vector<std::string>> wantOutlinks;
    for (const auto& [path, depth] : want) {
      wantOrder.push_back(site.Url(path));
      wantDepths[site.Url(path)] = depth;
      auto it = pages.find(path);
      // A path answered with 404 and a page without links have no outlinks entry in the crawl's
      // result, so none is expected.
      if (it == pages.end() || it->second.Links.empty()) continue;
      std::set<std::string> links;
      // A set, because the crawl lists a repeated link once. Its order is that of the sorted lists
      // built from the result below.
      for (const std::string& l : it->second.Links) links.insert(site.Url(l));
      wantOutlinks[site.Url(path)] = {links.begin(), links.end()};
    }
    // One worker takes each level first-in-first-out, so its visit order must equal that of the
    // search. With more workers only the set of pages is certain.
    if (concurrency == 1) {
      EXPECT_EQ(t.Visited, wantOrder);
    } else {
      EXPECT_EQ(sorted(t.Visited), sorted(wantOrder));
    }
    EXPECT_EQ(depths, wantDepths);
    std::map<std::string, std::vector<std::string>> outlinks;
    for (const auto& [page, links] : t.Outlinks) outlinks[page] = sorted(links);
    EXPECT_EQ(outlinks, wantOutlinks);
    EXPECT_THAT(t.Errors, IsEmpty());

    std::map<std::string, int> fetched = site.AllHits();
    // Subtracting the earlier hits leaves what this crawl asked for. Paths that drop to 0 belong
    // to earlier crawls alone and are removed, so the map equals the expected one only if each
    // expected path was fetched exactly once and no other path was.
    for (const auto& [path, n] : hitsBefore) fetched[path] -= n;
    std::erase_if(fetched, [](const auto& kv) { return kv.second == 0; });
    std::map<std::string, int> once;
    for (const auto& [path, depth] : want) once[path] = 1;
    EXPECT_EQ(fetched, once);
  }
};

TEST_F(DepthTest, APageThreeLinksDeepIsReachedPastASlowPageAtAnyConcurrency) {
  // /x is three links from the start through the slow /a, four through the
  // fast /b and /r; taking /q first along the fast path must not cost /x.
  const LinkedSite pages = {
      {"/", {{"/a", "/b"}}}, {"/a", {{"/q"}, 300}}, {"/b", {{"/r"}}},
      {"/r", {{"/q"}}},      {"/q", {{"/x"}}},      {"/x", {}},
  };
  Site site = serve(pages);
  // While /a sleeps, /r at depth 2 is read and queues /q at depth 3. That task cannot start before
  // depth 1 is complete, and when /a is read it moves /q up to depth 2. Had /q been taken at depth
  // 3, the limit, its link to /x would not have been followed.
  std::optional<Texts> first;
  for (int concurrency : {1, 4, 64}) {
    SCOPED_TRACE("concurrency " + std::to_string(concurrency));
    Texts t = texts(crawl(site.Url("/"), 3, concurrency));
    EXPECT_THAT(t.Visited, ::testing::Contains(site.Url("/x")));
    t.Visited = sorted(t.Visited);
    if (!first) {
      first = t;
      continue;
    }
    EXPECT_EQ(t.Visited, first->Visited);
    // The lists are compared without sorting: each keeps the order of the links on its page,
    // whatever the number of workers.
    EXPECT_EQ(t.Outlinks, first->Outlinks);
  }
  for (int concurrency : {1, 4, 64}) expectPlainSearch(pages, site, 3, concurrency);
}

TEST_F(DepthTest, EveryPageWithinTheDepthIsVisitedAtItsShortestDepth) {
  constexpr int kSlow = 150;
  // In the first three rows the slow branch is the shorter one, /x lies exactly at MaxDepth
  // through it and /y one level beyond. Reading /q one level too deep would lose /x, and one level
  // too shallow would bring in /y. The later rows vary the shape: a late start page, a longer fast
  // path, six pages to move up at once, and links back to earlier pages.
  const struct {
    const char* Name;
    LinkedSite Pages;
    std::int64_t MaxDepth;
  } cases[] = {
      {"slow page at depth 1",
       {{"/", {{"/a", "/b"}}},
        {"/a", {{"/q"}, kSlow}},
        {"/b", {{"/b2"}}},
        {"/b2", {{"/q"}}},
        {"/q", {{"/x"}}},
        {"/x", {{"/y"}}}},
       3},
      {"slow page at depth 2",
       {{"/", {{"/a", "/b"}}},
        {"/a", {{"/a2"}}},
        {"/a2", {{"/q"}, kSlow}},
        {"/b", {{"/b2"}}},
        {"/b2", {{"/b3"}}},
        {"/b3", {{"/q"}}},
        {"/q", {{"/x"}}},
        {"/x", {{"/y"}}}},
       4},
      {"slow page at depth 3",
       {{"/", {{"/a", "/b"}}},
        {"/a", {{"/a2"}}},
        {"/a2", {{"/a3"}}},
        {"/a3", {{"/q"}, kSlow}},
        {"/b", {{"/b2"}}},
        {"/b2", {{"/b3"}}},
        {"/b3", {{"/b4"}}},
        {"/b4", {{"/q"}}},
        {"/q", {{"/x"}}},
        {"/x", {{"/y"}}}},
       5},
      {"slow start page",
       {{"/", {{"/a", "/b"}, kSlow}}, {"/a", {{"/b", "/c"}}}, {"/b", {{"/c"}}}, {"/c", {}}},
       2},
      {"long fast path against a short slow one",
       {{"/", {{"/slow", "/f1"}}},
        {"/slow", {{"/t"}, kSlow}},
        {"/f1", {{"/f2"}}},
        {"/f2", {{"/f3"}}},
        {"/f3", {{"/t"}}},
        {"/t", {{"/t1"}}},
        {"/t1", {{"/t2"}}},
        {"/t2", {}}},
       3},
      {"many pages behind a slow one and a fast one",
       {{"/", {{"/slow", "/fast"}}},
        {"/slow", {{"/h1", "/h2", "/h3", "/h4", "/h5", "/h6"}, kSlow}},
        {"/fast", {{"/f"}}},
        {"/f", {{"/h1", "/h2", "/h3", "/h4", "/h5", "/h6"}}},
        {"/h1", {{"/k1"}}},
        {"/h2", {{"/k2"}}},
        {"/h3", {{"/k3"}}},
        {"/h4", {{"/k4"}}},
        {"/h5", {{"/k5"}}},
        {"/h6", {{"/k6"}}}},
       3},
      {"cycle back to the start",
       {{"/", {{"/a", "/b"}}},
        {"/a", {{"/"}}},
        {"/b", {{"/c"}, kSlow}},
        {"/c", {{"/", "/d", "/missing"}}},
        {"/d", {{"/b", "/e"}}},
        {"/e", {{"/"}}}},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Site site = serve(c.Pages);
    // One worker checks the exact order, four leave some pages waiting, and 64 exceed the pages of
    // any row, so a page there is held back by the depth rule and not for want of a worker.
    for (int concurrency : {1, 4, 64}) expectPlainSearch(c.Pages, site, c.MaxDepth, concurrency);
  }
}

TEST_F(DepthTest, RandomSitesWithRandomDelaysGiveThePlainSearchsSet) {
  // A fresh seed each run, unless --gtest_random_seed names one.
  const int flag = GTEST_FLAG_GET(random_seed);
  const std::uint32_t seed = flag != 0 ? static_cast<std::uint32_t>(flag) : std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed) +
               " (rerun with --gtest_random_seed=" + std::to_string(seed) + ")");
  std::mt19937 rng(seed);
  // Gives 0 to n - 1. Each call advances the shared generator, so the order of the draws below is
  // part of what a seed reproduces: adding or moving one changes the sites that follow. The seed
  // does not fix how the threads interleave.
  auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE("site " + std::to_string(round));
    // From 4 to 17 pages.
    const int size = 4 + below(14);
    auto path = [](int i) { return i == 0 ? std::string("/") : "/p" + std::to_string(i); };
    LinkedSite pages;
    for (int i = 0; i < size; ++i) {
      // The lookup creates the entry, so a page that draws no links is still served as an empty
      // 200 page and not as a 404.
      LinkedPage& p = pages[path(i)];
      // One page in four answers late, by up to 40 ms.
      if (below(4) == 0) p.DelayMs = 1 + below(40);
      // Zero to four links, repeats and links to the page itself included.
      for (int k = below(5); k > 0; --k) {
        // Now and then a link to a page the site does not have.
        p.Links.push_back(below(12) == 0 ? "/gone" + std::to_string(below(3)) : path(below(size)));
      }
    }
    Site site = serve(pages);
    // Depths 1 to 5, so the limit cuts off some sites, while others may be crawled whole.
    const std::int64_t maxDepth = 1 + below(5);
    const int concurrency = std::vector<int>{1, 2, 3, 8}[static_cast<std::size_t>(below(4))];
    expectPlainSearch(pages, site, maxDepth, concurrency);
  }
}

TEST_F(CrawlTest, CallbacksComeOncePerVisitAndErrorWithTheInternedText) {
  testing::ClosedPort closed;
  const std::string refused = closed.Url("/");
  Site site(std::map<std::string, Page>{
      {"/", html(anchors({"/a", "/b", refused, refused + "x", "/missing"}))},
      {"/a", html(anchors({"/b", refused}))},
      {"/b", page(200, "application/json", "{}")},
  });
  Calls calls;
  CrawlResult r = crawl(site.Url("/"), 3, 3, false, &calls);
  Texts t = texts(r);
  EXPECT_EQ(calls.count("visited"), static_cast<int>(r.Visited.size()));
  EXPECT_EQ(calls.count("error"), static_cast<int>(r.Errors.size()));
  // The start page, /a, /b, the two URLs on the closed port, and /missing. The 404 and the JSON
  // page are visits without an error, which leaves the two refused URLs as the only errors.
  EXPECT_EQ(r.Visited.size(), 6u);
  EXPECT_THAT(t.Errors, ElementsAre(Key(refused), Key(refused + "x")));
  // Each URL's visited callback comes before its error callback.
  for (const auto& [url, message] : t.Errors) {
    // If the visited event were missing, find would return the end, which is not less than any
    // position, and the check would fail. A missing error event is caught by the count above.
    auto v = std::ranges::find(calls.events, "visited " + url);
    auto e = std::ranges::find(calls.events, "error " + url);
    EXPECT_LT(v, e) << url;
  }
  // The callbacks' texts are the result's own, so they outlive the crawl.
  std::set<const std::string_view*> interned;
  for (UrlId id : r.Visited) interned.insert(&r.Urls.Text(id));
  // Compares addresses: each callback must have been handed the very string_view object the result
  // still holds.
  EXPECT_EQ(calls.texts, interned);
  EXPECT_GE(calls.minPending, 0);
  // Two tasks for each of the three workers.
  EXPECT_LE(calls.maxPending, 6);
}

TEST_F(CrawlTest, ReadsAtMostTheBoundOfOnePageBody) {
  std::string body = "<html><body><a href=\"/early\">e</a><p>";
  // The filler alone is as long as the bound, so with the text before it the second link begins
  // beyond what is read. A page cut by the crawl's own bound is no error, unlike one cut by its
  // connection.
  body.append(kMaxPageBytes, 'x');
  body += "</p><a href=\"/late\">l</a></body></html>";
  Site site(std::map<std::string, Page>{{"/", html(body)}, {"/early", html("")}});
  Texts t = texts(crawl(site.Url("/"), 0));
  EXPECT_THAT(t.Outlinks[site.Url("/")], ElementsAre(site.Url("/early")));
  EXPECT_THAT(t.Errors, IsEmpty());
}

TEST_F(CrawlTest, ABodyCutShortIsAskedForAgainAndOnceMoreCutIsAnErrorThatKeepsTheLinksRead) {
  // Each row ends the page's body before its framing does, on the first GET
  // only (the second answer is whole) or on every GET.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
  // This is 23 bytes long, the number the expected messages give, and 17 in hexadecimal, the size
  // in the chunk header below. Changing the text means changing those numbers too.
  const std::string part = "<a href=\"/got\">g</a><p>";
  const std::string rest = "<a href=\"/more\">m</a>";
  struct Case {
    const char* label;
    std::string cut;        // what is sent before the end
    bool reset;             // the end is a reset rather than a close
    std::string wantCause;  // PEER: the server's address
  };
  const std::vector<Case> cases = {
      {"a length not reached", head + "Content-Length: 100000\r\n\r\n" + part, false,
       "unexpected EOF (the body was cut off after 23 of 100000 bytes)"},
      {"a length not reached, then a reset", head + "Content-Length: 100000\r\n\r\n" + part, true,
       "read tcp PEER: connection reset by peer (the body was cut off after 23 of 100000 bytes)"},
      {"chunks without the last one",
       head + "Transfer-Encoding: chunked\r\n\r\n17\r\n" + part + "\r\n", false,
       "unexpected EOF (the body was cut off after 23 bytes)"},
      {"a body to the close, ended by a reset", head + "Connection: close\r\n\r\n" + part, true,
       "read tcp PEER: connection reset by peer (the body was cut off after 23 bytes)"},
  };
  for (const Case& c : cases) {
    for (const bool everyTime : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (everyTime ? ", on every GET" : ", on the first GET"));
      // Two connections, one GET each: the cut one, then the second try.
      testing::Listener listener;
      std::atomic<int> gets{0};
      std::jthread peer([&] {
        // Two rounds cover the whole exchange, since the crawl has maxDepth 0 and so asks for this
        // page only: the first GET, then the one repeat after a cut.
        for (int n = 0; n < 2; ++n) {
          const int fd = listener.Accept();
          if (fd < 0) return;
          if (!testing::RawServer::ReadRequestHead(fd).empty()) {
            gets.fetch_add(1);
            if (n == 0 || everyTime) {
              testing::RawServer::SendAll(fd, c.cut);
              if (c.reset) {
                // With lingering on and a time of zero, close drops the connection with a reset
                // instead of the normal end of stream, so the client reads an error and not an
                // EOF.
                const linger hard{.l_onoff = 1, .l_linger = 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
              }
            } else {
              const std::string whole = part + rest;
              testing::RawServer::SendAll(fd,
                                          head + "Content-Length: " + std::to_string(whole.size()) +
                                              "\r\nConnection: close\r\n\r\n" + whole);
            }
          }
          ::close(fd);
        }
      });
      const std::string url = listener.Origin() + "/";
      Calls calls;
      Texts t = texts(crawl(url, 0, 1, true, &calls));
      // Waits until both connections have been served before the count is checked.
      peer.join();
      EXPECT_THAT(t.Visited, ElementsAre(url));
      EXPECT_EQ(gets.load(), 2);
      if (everyTime) {
        std::string cause = c.wantCause;
        if (const std::size_t at = cause.find("PEER"); at != std::string::npos) {
          cause.replace(at, 4, listener.Origin().substr(std::string_view("http://").size()));
        }
        EXPECT_THAT(t.Errors, ElementsAre(Pair(url, "Get \"" + url + "\": " + cause)));
        // The page is an error and a source of links at once: what came before the cut is still
        // parsed, while /more was never sent.
        EXPECT_THAT(t.Outlinks[url], ElementsAre(listener.Origin() + "/got"));
        EXPECT_EQ(calls.count("error"), 1);
      } else {
        EXPECT_THAT(t.Errors, IsEmpty());
        EXPECT_THAT(t.Outlinks[url],
                    UnorderedElementsAre(listener.Origin() + "/got", listener.Origin() + "/more"));
      }
    }
  }
}

TEST_F(CrawlTest, ABodyEndedByTheTimeLimitIsAnErrorThatKeepsTheLinksReadAndIsNotAskedAgain) {
  std::atomic<int> gets{0};
  // Unlike the peer above, this server keeps the connection open and silent after 23 of the 100000
  // announced bytes, so only the client's own time limit can end the body.
  testing::RawServer server([&](int fd, std::stop_token stop) {
    if (testing::RawServer::ReadRequestHead(fd).empty()) return;
    gets.fetch_add(1);
    testing::RawServer::SendAll(fd,
                                "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                "Content-Length: 100000\r\n\r\n<a href=\"/got\">g</a><p>");
    // The rest never comes; the server holds the connection until it ends.
    std::mutex m;
    std::unique_lock lock(m);
    // The predicate is always false, so the wait ends only when a stop is requested. The handler
    // thus holds the connection without polling and still lets the server shut down.
    std::condition_variable_any().wait(lock, stop, [] { return false; });
  });
  http::ClientOptions options = clientOptions();
  options.Timeout = std::chrono::milliseconds(300);
  http::Client impatient(options);
  Texts t = texts(
      Crawl(std::stop_token(), server.Url("/"), 0, 1, true, impatient, "sitegauge-test", {}, {}));
  // A body cut by the connection is asked for a second time, one ended by the time limit is not,
  // so one GET is expected.
  EXPECT_EQ(gets.load(), 1);
  EXPECT_THAT(t.Errors, ElementsAre(Pair(server.Url("/"),
                                         "Get \"" + server.Url("/") +
                                             "\": context deadline exceeded (Client.Timeout or "
                                             "context cancellation while reading body) (the body "
                                             "was cut off after 23 of 100000 bytes)")));
  EXPECT_THAT(t.Outlinks[server.Url("/")], ElementsAre(server.Url("/got")));
}

TEST_F(CrawlTest, FinishesOnceTheContextHasEnded) {
  Site site([](const std::string& path) -> std::optional<Page> {
    // An endless site: every page links to twenty new ones.
    std::vector<std::string> links;
    for (int i = 0; i < 20; ++i) links.push_back(path + "/" + std::to_string(i));
    return html(anchors(links));
  });
  {
    std::stop_source stop;
    // The stop comes before the crawl starts. The start task is still put and taken, but the
    // worker sees the stop before it records a visit and drops the task, which brings the task
    // count to zero and closes the queue.
    stop.request_stop();
    CrawlResult r = Crawl(stop.get_token(), site.Url("/s"), 100, 3, true, client_, "", {}, {});
    EXPECT_THAT(r.Visited, IsEmpty());
    EXPECT_EQ(site.Requests(), 0);
  }
  {
    std::stop_source stop;
    std::atomic<int> visits{0};
    VisitedCallback onVisited = [&](const std::string_view&, std::int64_t, std::int64_t) {
      // fetch_add returns the value before the addition, so exactly one callback, the fiftieth,
      // sees 50 and requests the stop.
      if (visits.fetch_add(1) + 1 == 50) stop.request_stop();
    };
    // The site has no end and depth 100 is out of reach, so the crawl returns only because the
    // tasks still queued are dropped. A URL is added to Visited before its callback runs, so at
    // least fifty are there when the stop is requested.
    CrawlResult r =
        Crawl(stop.get_token(), site.Url("/s"), 100, 3, true, client_, "", onVisited, {});
    // Workers already past the check may visit one more task each.
    EXPECT_GE(r.Visited.size(), 50u);
    EXPECT_LE(r.Visited.size(), 53u);
  }
}

}  // namespace
}  // namespace sitegauge::crawler
