/*
 * Runs the sitemap reader against a loopback HTTP server and checks the URLs it returns, the
 * errors it gives and the requests it sends. A test registers routes on a Site, starts it, calls
 * FetchAll or fetchOne, and then compares the result and often the recorded paths. FetchAllTest
 * goes through the public call, where a failed document shows only as a missing URL or as
 * ErrNotFound. FetchOneTest calls fetchOne with a ReadState of its own, so it can see each
 * document's error and lower the size bound. Tests that start several readers compare sets and
 * counts, since the order of requests is then not fixed.
 */
#include "sitemap/sitemap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sitemap/sitemap_internal.h"
#include "testing/gate.h"
#include "testing/gzip.h"
#include "testing/server.h"

namespace sitegauge {
// Shows an error's message when an expectation fails.
void PrintTo(const Error& err, std::ostream* os) { *os << '"' << err.Message << '"'; }

namespace sitemap {
namespace {

using sitegauge::testing::Gzip;

// The locs go in unescaped and untrimmed, so a test can pass blanks around a URL and have them
// reach the reader.
std::string pageList(const std::vector<std::string>& locs) {
  std::string doc = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                    "\n<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
  for (const auto& loc : locs) doc += "  <url><loc>" + loc + "</loc></url>\n";
  return doc + "</urlset>\n";
}

// Like pageList, it leaves each loc as given; entries built with urlAt get their real address when
// Serve answers.
std::string index(const std::vector<std::string>& locs) {
  std::string doc = "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
  for (const auto& loc : locs) doc += "  <sitemap><loc>" + loc + "</loc></sitemap>\n";
  return doc + "</sitemapindex>\n";
}

// Where a served body names the site itself; bodies are built before the
// server has its port.
std::string urlAt(std::string_view path) { return "{base}" + std::string(path); }

// The routing pattern that matches exactly path.
std::string pathPattern(const std::string& path) {
  // Escapes the listed characters, so "/a.xml.gz" becomes "/a\.xml\.gz" and its dots match nothing
  // but dots.
  std::string out;
  for (char c : path) {
    if (c == '.' || c == '?' || c == '+' || c == '*' || c == '(' || c == ')') out += '\\';
    out += c;
  }
  return out;
}

// A loopback site that records, in its handlers (so before the answer goes
// out), every path asked for and the User-Agent it came with.
class Site {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // pattern is a regular expression over the path (cpp-httplib's routing).
  void Route(const std::string& pattern, Handler handler) {
    // A path with no route runs no handler and so leaves no trace in paths_ or userAgents_; the
    // recorded lists cover routed paths only.
    server_.Routes().Get(
        pattern, [this, handler](const httplib::Request& req, httplib::Response& res) {
          {
            // The lock ends before the handler runs. ReadersFetchAtOnce needs this: its handlers
            // wait for one another, and one that waited with mu_ held would keep the others from
            // arriving.
            std::lock_guard lock(mu_);
            paths_.push_back(req.path);
            userAgents_.push_back(req.has_header("User-Agent") ? req.get_header_value("User-Agent")
                                                               : "<none>");
          }
          handler(req, res);
        });
  }
  // Serves body at exactly path, with each "{base}" in it replaced by the site's own address.
  void Serve(const std::string& path, std::string body,
             std::string contentType = "application/xml") {
    Route(pathPattern(path), [this, body = std::move(body), contentType](const httplib::Request&,
                                                                         httplib::Response& res) {
      std::string out = body;
      // The replacement happens per request, on a copy, because the address is known only once the
      // server runs. The 6 is the length of "{base}".
      for (std::size_t at; (at = out.find("{base}")) != std::string::npos;) {
        out.replace(at, 6, Url());
      }
      res.set_content(out, contentType);
    });
  }
  void Status(const std::string& path, int status) {
    Route(pathPattern(path), [status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content("<urlset><url><loc>https://never.test/</loc></url></urlset>",
                      "application/xml");
    });
  }
  void Start() {
    // Answers go out at once rather than waiting on delayed acknowledgements.
    server_.Routes().set_tcp_nodelay(true);
    server_.Start();
  }
  std::string Url(std::string_view path = "") const { return server_.Url(path); }
  int RequestCount() const { return server_.RequestCount(); }
  std::vector<std::string> Paths() {
    // Handlers append on the server's threads, so the list is copied out under the lock.
    std::lock_guard lock(mu_);
    return paths_;
  }
  std::vector<std::string> UserAgents() {
    std::lock_guard lock(mu_);
    return userAgents_;
  }

 private:
  testing::TestServer server_;
  std::mutex mu_;
  std::vector<std::string> paths_;       // protected by mu_
  std::vector<std::string> userAgents_;  // protected by mu_
};

// The timeout of ten seconds bounds a request that gets no answer, so such a test fails rather
// than hangs.
http::ClientOptions testClientOptions() {
  http::ClientOptions options;
  options.Timeout = std::chrono::seconds(10);
  options.Environment.emplace();  // no proxy from the environment for loopback tests
  return options;
}

// Holds a site that each test fills and starts itself, and a client for it. Run leaves
// FetchOptions at their defaults, which means one reader; requests then follow document order, and
// tests can compare Paths() with an exact list.
class FetchAllTest : public ::testing::Test {
 protected:
  FetchAllResult Run(std::string_view target, std::string_view userAgent = "sg-test/1.0") {
    return FetchAll({}, target, client_, userAgent);
  }

  Site site_;
  http::Client client_{testClientOptions()};
};

TEST_F(FetchAllTest, BothCandidatesUnderTheOriginInOrder) {
  site_.Serve("/sitemap.xml", pageList({"https://a.test/1", "https://a.test/2"}));
  site_.Status("/sitemap_index.xml", 404);
  site_.Start();
  // Only the origin of the target counts: path, query and fragment, with the slash inside the
  // query, must leave no trace in the requested paths.
  const auto [urls, err] = Run(site_.Url("/deep/page.html?q=1&r=/x#frag"));
  EXPECT_FALSE(err.has_value());
  EXPECT_EQ(urls, (UrlSet{"https://a.test/1", "https://a.test/2"}));
  // The second candidate is requested even though the first one gave URLs.
  EXPECT_EQ(site_.Paths(), (std::vector<std::string>{"/sitemap.xml", "/sitemap_index.xml"}));
  EXPECT_EQ(site_.UserAgents(), (std::vector<std::string>{"sg-test/1.0", "sg-test/1.0"}));
}

TEST_F(FetchAllTest, SitemapThatAsksToBeAskedLaterIsReadWhenItAnswers) {
  // /sitemap.xml is busy once, /sitemap_index.xml rate-limited twice; a 404
  // stays "no sitemap" and is asked once.
  std::atomic<int> busy{0}, limited{0};
  site_.Route(R"(/sitemap\.xml)", [&](const httplib::Request&, httplib::Response& res) {
    // fetch_add returns the count before the call, so the first request sees 0 and gets the 503,
    // and the second sees 1 and gets the page list.
    if (busy.fetch_add(1) < 1) {
      res.status = 503;
      // A wait of zero seconds lets the client ask again without slowing the test.
      res.set_header("Retry-After", "0");
      return;
    }
    res.set_content(pageList({"https://a.test/1"}), "application/xml");
  });
  site_.Route(R"(/sitemap_index\.xml)", [&](const httplib::Request&, httplib::Response& res) {
    // The first two requests see 0 and 1 and get 429; the third sees 2 and gets 404.
    res.status = limited.fetch_add(1) < 2 ? 429 : 404;
    if (res.status == 429) res.set_header("Retry-After", "0");
  });
  site_.Start();
  const auto [urls, err] = Run(site_.Url("/"));
  EXPECT_FALSE(err.has_value());
  EXPECT_EQ(urls, (UrlSet{"https://a.test/1"}));
  // Two requests for the first candidate and three for the second: the 404 that ends the second is
  // not asked for again.
  EXPECT_EQ(site_.Paths(),
            (std::vector<std::string>{"/sitemap.xml", "/sitemap.xml", "/sitemap_index.xml",
                                      "/sitemap_index.xml", "/sitemap_index.xml"}));
}

TEST_F(FetchAllTest, EmptyUserAgentSendsNone) {
  site_.Serve("/sitemap.xml", pageList({"https://a.test/1"}));
  site_.Start();
  EXPECT_FALSE(Run(site_.Url(), "").Err.has_value());
  // One entry although two candidates are requested: /sitemap_index.xml has no route here, so no
  // handler records it.
  EXPECT_EQ(site_.UserAgents(), (std::vector<std::string>{"<none>"}));
}

TEST_F(FetchAllTest, UnparsableTargetSendsNothing) {
  site_.Serve("/sitemap.xml", pageList({"https://a.test/1"}));
  site_.Serve("/sitemap_index.xml", pageList({"https://a.test/2"}));
  site_.Start();
  // The blanks around the address make the target unusable. Both candidates would give URLs if
  // asked, so a reader that trimmed the target would fail all three expectations.
  const auto [urls, err] = Run(" " + site_.Url() + " ");
  EXPECT_EQ(err, ErrNotFound);
  EXPECT_TRUE(urls.empty());
  EXPECT_EQ(site_.RequestCount(), 0);
}

TEST_F(FetchAllTest, NotFoundThenAPageList) {
  // A first candidate that fails must not end the search, since ErrNotFound is due only when
  // neither candidate gives a URL.
  site_.Status("/sitemap.xml", 404);
  site_.Serve("/sitemap_index.xml",
              pageList({"https://a.test/1", "https://a.test/2", "https://a.test/3"}));
  site_.Start();
  const auto [urls, err] = Run(site_.Url("/"));
  EXPECT_FALSE(err.has_value());
  EXPECT_EQ(urls, (UrlSet{"https://a.test/1", "https://a.test/2", "https://a.test/3"}));
}

TEST_F(FetchAllTest, BothPageListsInUnion) {
  site_.Serve("/sitemap.xml", pageList({"https://a.test/1", "https://a.test/shared"}));
  site_.Serve("/sitemap_index.xml", pageList({"https://a.test/shared", "https://a.test/2"}));
  site_.Start();
  const auto [urls, err] = Run(site_.Url());
  EXPECT_FALSE(err.has_value());
  // Four locs give three URLs, because the shared one is merged into a single entry.
  EXPECT_EQ(urls, (UrlSet{"https://a.test/1", "https://a.test/2", "https://a.test/shared"}));
}

// Each case reaches ErrNotFound by another way: no document at all, a page list whose locs are all
// blank, and an index behind which every sitemap fails. The bytes C2 A0 are a no-break space in
// UTF-8, which has to count as blank too.
TEST_F(FetchAllTest, NothingUsableIsNotFound) {
  struct Case {
    const char* Label;
    std::string First;   // /sitemap.xml; empty: 404
    std::string Second;  // /sitemap_index.xml; empty: 404
  };
  const std::vector<Case> cases = {
      {"both missing", "", ""},
      {"entries without loc or only blanks",
       "<urlset><url/><url><loc> \n\t </loc></url><url><loc>\xC2\xA0</loc></url></urlset>", ""},
      {"an HTML page and an index of failures",
       "<!DOCTYPE html><html><head><title>Home</title></head><body><p>Hi<br></body></html>",
       "index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    // Each case gets a server of its own, so that the routes of one case cannot answer for
    // another.
    Site site;
    if (!c.First.empty()) site.Serve("/sitemap.xml", c.First, "text/html");
    // The word "index" is a marker, not a body: it asks for an index that names a path without a
    // route, a broken list and two blank locs.
    if (c.Second == "index") {
      site.Serve("/sitemap_index.xml",
                 index({urlAt("/missing.xml"), urlAt("/broken.xml"), "", "  "}));
      // The root's end tag is absent, which spoils the whole document: its one complete entry must
      // not come back.
      site.Serve("/broken.xml", "<urlset><url><loc>https://a.test/cut</loc></url>");
    }
    site.Start();
    const auto [urls, err] = FetchAll({}, site.Url(), client_, "ua");
    EXPECT_EQ(err, ErrNotFound);
    EXPECT_TRUE(urls.empty());
  }
}

TEST_F(FetchAllTest, IndexEntriesFollowedInOrderFailuresPassedOver) {
  // Four kinds of entry: a 404, a good list with blanks around its address, a relative address,
  // and a page that is not a sitemap. Just the second gives URLs, and the others must not turn the
  // result into an error.
  site_.Serve("/sitemap.xml", index({urlAt("/gone.xml"), "\n   " + urlAt("/pages.xml") + " \n",
                                     "/relative.xml", urlAt("/html.xml")}));
  site_.Status("/gone.xml", 404);
  // Locs of pages are trimmed but neither resolved nor checked, so "relative/kept" comes back as
  // it stands.
  site_.Serve("/pages.xml", pageList({"https://a.test/1", "\n  relative/kept  \n"}));
  // The route exists so that a reader that resolved "/relative.xml" against the site would be
  // caught by the extra URL and the extra path.
  site_.Serve("/relative.xml", pageList({"https://a.test/never"}));
  site_.Serve("/html.xml", "<html><body>no</body></html>", "text/html");
  site_.Status("/sitemap_index.xml", 500);
  site_.Start();
  const auto [urls, err] = Run(site_.Url());
  EXPECT_FALSE(err.has_value());
  EXPECT_EQ(urls, (UrlSet{"https://a.test/1", "relative/kept"}));
  // /relative.xml is absent because it never reached the server. The second candidate comes last,
  // since the first one's index is read to its end before it.
  EXPECT_EQ(site_.Paths(), (std::vector<std::string>{"/sitemap.xml", "/gone.xml", "/pages.xml",
                                                     "/html.xml", "/sitemap_index.xml"}));
}

TEST_F(FetchAllTest, GzipByNameOrTypeAndPlainUnderAGzipName) {
  const auto page = [](const std::string& name) { return pageList({"https://a.test/" + name}); };
  std::string badCrc = Gzip(page("bad-crc"));
  // A gzip member ends in four bytes of checksum and four of length, so the eighth byte from the
  // end is the first of the checksum. The content still inflates whole, and the reader keeps it
  // despite the mismatch.
  badCrc[badCrc.size() - 8] ^= 0x55;
  const std::string joined = page("joined");
  site_.Serve("/a.xml.gz", Gzip(page("gz")), "application/octet-stream");
  site_.Serve("/b.XML.GZ", Gzip(page("GZ")), "application/octet-stream");
  // Neither the name nor the bytes are enough here: the type alone makes it count as compressed,
  // whatever its letter case.
  site_.Serve("/c.xml", Gzip(page("type")), "application/x-GZIP");
  // The test server sends this one with gzip content coding, which the client undoes.
  site_.Serve("/d.xml.gz", page("plain"), "application/xml");
  // The name says gzip but the bytes have no gzip header, so the body is read as it is.
  site_.Serve("/h.xml.gz", page("plain-as-is"), "application/octet-stream");
  site_.Serve("/e.xml.gz", badCrc, "application/gzip");
  // The cut after 40 bytes falls right behind the "<" that opens urlset, so neither member is a
  // document by itself and the two must be joined. The junk behind them ends the reading without
  // losing what came before.
  site_.Serve("/f.xml.gz", Gzip(joined.substr(0, 40)) + Gzip(joined.substr(40)) + "trailing junk",
              "application/gzip");
  // Gzip bytes that neither name nor type announces are not inflated, so this sitemap fails and
  // "untold" is missing from the expected set.
  site_.Serve("/g.xml", Gzip(page("untold")), "application/octet-stream");
  site_.Serve("/sitemap.xml",
              index({urlAt("/a.xml.gz"), urlAt("/b.XML.GZ"), urlAt("/c.xml"), urlAt("/d.xml.gz"),
                     urlAt("/h.xml.gz"), urlAt("/e.xml.gz"), urlAt("/f.xml.gz"), urlAt("/g.xml")}));
  site_.Start();
  const auto [urls, err] = Run(site_.Url());
  EXPECT_FALSE(err.has_value());
  EXPECT_EQ(urls, (UrlSet{"https://a.test/gz", "https://a.test/GZ", "https://a.test/type",
                          "https://a.test/plain", "https://a.test/plain-as-is",
                          "https://a.test/bad-crc", "https://a.test/joined"}));
}

TEST_F(FetchAllTest, CandidateThatRedirects) {
  site_.Route("/sitemap\\.xml", [this](const httplib::Request&, httplib::Response& res) {
    // The address is built inside the handler, where the port is known; the "{base}" form works
    // only in bodies given to Serve.
    res.set_redirect(site_.Url("/elsewhere/map.xml"), 302);
  });
  site_.Serve("/elsewhere/map.xml", pageList({"https://a.test/moved"}));
  site_.Start();
  const auto [urls, err] = Run(site_.Url());
  EXPECT_FALSE(err.has_value());
  EXPECT_EQ(urls, (UrlSet{"https://a.test/moved"}));
}

TEST_F(FetchAllTest, IndexesThatNameEachOtherAreReadOnce) {
  // The first index names itself, the other candidate, and one leaf twice. Its own address counts
  // as requested before it is read and the second leaf is a duplicate, so two entries remain for
  // depth 1.
  site_.Serve("/sitemap.xml", index({urlAt("/sitemap.xml"), urlAt("/sitemap_index.xml"),
                                     urlAt("/leaf.xml"), urlAt("/leaf.xml")}));
  site_.Serve("/sitemap_index.xml", index({urlAt("/sitemap.xml"), urlAt("/sitemap_index.xml"),
                                           urlAt("/leaf.xml"), urlAt("/other.xml")}));
  site_.Serve("/leaf.xml", pageList({"https://a.test/leaf"}));
  site_.Serve("/other.xml", pageList({"https://a.test/other"}));
  site_.Start();
  const auto [urls, err] = Run(site_.Url());
  EXPECT_FALSE(err.has_value());
  EXPECT_EQ(urls, (UrlSet{"https://a.test/leaf", "https://a.test/other"}));
  // The second candidate is asked for again as a candidate, but names nothing new.
  EXPECT_EQ(site_.Paths(),
            (std::vector<std::string>{"/sitemap.xml", "/sitemap_index.xml", "/leaf.xml",
                                      "/other.xml", "/sitemap_index.xml"}));
}

TEST_F(FetchAllTest, EndlessChainOfIndexesIsCut) {
  for (const int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    Site site;
    // /i/N names /i/N+1 and the page list /p/N: distinct URLs without end.
    site.Route("/i/(\\d+)", [&site](const httplib::Request& req, httplib::Response& res) {
      // Here /i/N is read at depth N and /p/N, which it names, at depth N + 1.
      const int n = std::stoi(req.matches[1]);
      res.set_content(
          index({site.Url("/i/" + std::to_string(n + 1)), site.Url("/p/" + std::to_string(n))}),
          "application/xml");
    });
    site.Route("/p/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(pageList({"https://a.test/" + std::string(req.matches[1])}),
                      "application/xml");
    });
    site.Serve("/sitemap.xml", index({urlAt("/i/1"), urlAt("/p/0")}));
    site.Start();
    const auto [urls, err] = FetchAll({}, site.Url(), client_, "ua", {.Workers = workers});
    EXPECT_FALSE(err.has_value());
    UrlSet want;
    // With a bound of 8, /i/8 is still read but its entries are dropped, so the last page list is
    // /p/7 at depth 8. That makes eight URLs, 0 to 7.
    for (int n = 0; n < kMaxIndexDepth; ++n) want.insert("https://a.test/" + std::to_string(n));
    EXPECT_EQ(urls, want);
    for (const std::string& path : site.Paths()) {
      // The result alone would not show a needless request for the index below the bound, so the
      // paths are checked as well.
      EXPECT_NE(path, "/i/" + std::to_string(kMaxIndexDepth + 1));
    }
  }
}

// A sitemap named both near the top and at the end of a chain as deep as the
// bound is read as the nearer one, its own entries followed, whichever answer
// comes first.
TEST_F(FetchAllTest, SitemapIsReadAtTheLeastDepthItIsNamed) {
  for (const int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    Site site;
    site.Serve("/sitemap.xml", index({urlAt("/chain/1"), urlAt("/shared.xml")}));
    // The chain takes depths 1 to 7, and its last link names /shared.xml for depth 8. Read there,
    // /shared.xml could not send /leaf.xml any further; read at depth 1, where the first index
    // names it, it puts the leaf at depth 2.
    for (int n = 1; n < kMaxIndexDepth; ++n) {
      const std::string next =
          n + 1 < kMaxIndexDepth ? "/chain/" + std::to_string(n + 1) : "/shared.xml";
      site.Serve("/chain/" + std::to_string(n), index({urlAt(next)}));
    }
    site.Serve("/shared.xml", index({urlAt("/leaf.xml")}));
    site.Serve("/leaf.xml", pageList({"https://a.test/leaf"}));
    site.Start();
    const auto [urls, err] = FetchAll({}, site.Url(), client_, "ua", {.Workers = workers});
    EXPECT_FALSE(err.has_value());
    EXPECT_EQ(urls, (UrlSet{"https://a.test/leaf"}));
  }
}

// Many sitemaps of every kind behind two indexes, one nested in the other and
// both naming some of the same: whatever the number of readers and the order
// of their answers, the same URLs, and every sitemap requested exactly once.
TEST_F(FetchAllTest, ParallelReadersGiveTheSameResult) {
  // Forty sitemaps over five kinds make eight of each: compressed and in the top index, plain and
  // in both indexes, missing, broken, and compressed in the nested index only.
  constexpr int kSitemaps = 40;
  const auto build = [](Site& site, UrlSet& want) {
    std::vector<std::string> top;
    std::vector<std::string> nested;
    for (int i = 0; i < kSitemaps; ++i) {
      const std::string n = std::to_string(i);
      const std::string u = "https://a.test/" + n;
      switch (i % 5) {
        case 0:
          site.Serve("/s/" + n + ".xml.gz", Gzip(pageList({u + "/a", u + "/b"})),
                     "application/octet-stream");
          top.push_back(urlAt("/s/" + n + ".xml.gz"));
          want.insert(u + "/a");
          want.insert(u + "/b");
          break;
        case 1:
          // Named by both indexes, so a second request would show in the counts below; the shared
          // URL also arrives from eight lists at once.
          site.Serve("/s/" + n + ".xml", pageList({u, "https://a.test/shared"}));
          top.push_back(urlAt("/s/" + n + ".xml"));
          nested.push_back(urlAt("/s/" + n + ".xml"));
          want.insert(u);
          want.insert("https://a.test/shared");
          break;
        case 2:
          site.Status("/s/" + n + ".xml", 404);
          top.push_back(urlAt("/s/" + n + ".xml"));
          break;
        case 3:
          // The root is left open, so the list is rejected and u stays out of want.
          site.Serve("/s/" + n + ".xml", "<urlset><url><loc>" + u + "</loc></url>");
          nested.push_back(urlAt("/s/" + n + ".xml"));
          break;
        default:
          // Only the nested index names these.
          site.Serve("/s/" + n + ".xml.gz", Gzip(pageList({u})), "application/x-gzip");
          nested.push_back(urlAt("/s/" + n + ".xml.gz"));
          want.insert(u);
      }
    }
    // The nested index names itself and the index that led to it, which would loop without the
    // record of requested addresses.
    nested.push_back(urlAt("/nested.xml"));
    nested.push_back(urlAt("/sitemap.xml"));
    top.push_back(urlAt("/nested.xml"));
    // A duplicate within one index.
    top.push_back(top.front());
    site.Serve("/nested.xml", index(nested));
    site.Serve("/sitemap.xml", index(top));
    // By now /nested.xml has been read, so the second candidate adds just /late.xml. That URL
    // proves that its index is still followed.
    site.Serve("/sitemap_index.xml", index({urlAt("/nested.xml"), urlAt("/late.xml")}));
    site.Serve("/late.xml", pageList({"https://a.test/late"}));
    want.insert("https://a.test/late");
  };
  struct Case {
    const char* Label;
    int Workers;
    bool Table;
  };
  for (const Case& c : {Case{"one reader", 1, false}, Case{"eight readers", 8, false},
                        Case{"eight readers into a shared table", 8, true}}) {
    SCOPED_TRACE(c.Label);
    Site site;
    UrlSet want;
    build(site, want);
    site.Start();
    // Declared before the result, so that it outlives the set that refers to it.
    UrlTable table;
    const auto [urls, err] = FetchAll({}, site.Url(), client_, "ua",
                                      {.Workers = c.Workers, .Table = c.Table ? &table : nullptr});
    EXPECT_FALSE(err.has_value());
    EXPECT_EQ(urls, want);
    if (c.Table) {
      // Comparing addresses shows that the result uses the caller's table rather than one of its
      // own.
      EXPECT_EQ(&urls.Table(), &table);
    }
    std::map<std::string, int> asked;
    // Several readers may ask in any order, so requests are counted by path rather than compared
    // as a list.
    for (const std::string& path : site.Paths()) ++asked[path];
    // The two candidates, the two other indexes and every sitemap, once each.
    EXPECT_EQ(asked.size(), 4u + kSitemaps);
    for (const auto& [path, times] : asked) EXPECT_EQ(times, 1) << path;
  }
}

// Readers fetch side by side: each sitemap's answer is held back until all of
// them have been asked for, which one reader alone could never bring about.
TEST_F(FetchAllTest, ReadersFetchAtOnce) {
  // One number serves as count of sitemaps, of readers and of arrivals to wait for: with fewer
  // readers, the held answers would keep the last sitemap from being asked for.
  constexpr int kReaders = 4;
  sitegauge::testing::Gate gate;
  std::atomic<int> metAll{0};
  std::vector<std::string> named;
  for (int i = 0; i < kReaders; ++i) {
    const std::string path = "/s/" + std::to_string(i) + ".xml";
    named.push_back(urlAt(path));
    site_.Route(
        pathPattern(path), [&gate, &metAll, i](const httplib::Request&, httplib::Response& res) {
          gate.Arrive();
          // Only a wait that saw all arrivals is counted. The answer goes out either way, so the
          // URLs alone would not show that the readers had taken turns.
          if (gate.WaitArrived(kReaders)) metAll.fetch_add(1);
          res.set_content(pageList({"https://a.test/" + std::to_string(i)}), "application/xml");
        });
  }
  site_.Serve("/sitemap.xml", index(named));
  site_.Start();
  const auto [urls, err] = FetchAll({}, site_.Url(), client_, "ua", {.Workers = kReaders});
  EXPECT_FALSE(err.has_value());
  EXPECT_EQ(urls.size(), static_cast<std::size_t>(kReaders));
  EXPECT_EQ(metAll.load(), kReaders);
}

// Calls fetchOne directly, which hands back the document's own error where FetchAll would give
// ErrNotFound.
class FetchOneTest : public FetchAllTest {
 protected:
  ReadResult Fetch(const std::string& path, std::size_t maxDocumentBytes = kMaxDocumentBytes,
                   int workers = 1) {
    http::Session session(client_);
    // Each call starts with an empty Requested, so a test can fetch the same sitemaps again with
    // another number of workers.
    ReadState state{.Ctx = {},
                    .Client = client_,
                    .UserAgent = "ua",
                    .Workers = workers,
                    .MaxDocumentBytes = maxDocumentBytes};
    return fetchOne(state, session, site_.Url(path), 0);
  }
};

TEST_F(FetchOneTest, OversizedDocumentsFailAlone) {
  constexpr std::size_t kBound = 1 << 20;
  // A valid page list padded past the bound with a comment.
  std::string huge = "<urlset><url><loc>https://a.test/huge</loc></url><!--";
  // One byte over the bound. The page entry stands at the very start, so a reader that used the
  // truncated body would have a URL within reach.
  huge.resize(kBound + 1, '-');
  std::string atBound = pageList({"https://a.test/at-bound"}) + "<!--";
  // Padding to three bytes short of the bound leaves room for the closing "-->", so the document
  // has exactly kBound bytes and must still be accepted.
  atBound.resize(kBound - 3, '-');
  atBound += "-->";
  site_.Serve("/bomb.xml.gz", sitegauge::testing::GzipBomb(2), "application/gzip");
  site_.Serve("/huge.xml", huge, "text/plain");
  site_.Route("/coded\\.xml", [](const httplib::Request&, httplib::Response& res) {
    // Neither name nor type tells of gzip here, so it is the client that undoes the coding and has
    // to stop at the bound; the reader reports its truncated body with the same message.
    res.set_header("Content-Encoding", "gzip");
    res.set_content(sitegauge::testing::GzipBomb(2), "application/octet-stream");
  });
  site_.Serve("/at-bound.xml", atBound, "text/plain");
  site_.Serve("/ok.xml", pageList({"https://a.test/ok"}));
  site_.Serve("/index.xml", index({urlAt("/bomb.xml.gz"), urlAt("/huge.xml"), urlAt("/coded.xml"),
                                   urlAt("/at-bound.xml"), urlAt("/ok.xml")}));
  site_.Start();
  const Error tooLarge{"sitemap larger than 1048576 bytes"};
  EXPECT_EQ(Fetch("/bomb.xml.gz", kBound).Err, tooLarge);
  EXPECT_EQ(Fetch("/huge.xml", kBound).Err, tooLarge);
  EXPECT_EQ(Fetch("/coded.xml", kBound).Err, tooLarge);
  for (const int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    // Behind an index the same three failures are silent, and the two documents within the bound
    // still come through.
    const auto [urls, err] = Fetch("/index.xml", kBound, workers);
    EXPECT_FALSE(err.has_value());
    EXPECT_EQ(urls, (UrlSet{"https://a.test/at-bound", "https://a.test/ok"}));
  }
}

TEST_F(FetchOneTest, FailureMessages) {
  site_.Status("/missing.xml", 404);
  site_.Serve("/page.html", "<!DOCTYPE html><html><body><p>Hello</p></body></html>", "text/html");
  site_.Start();
  // A status other than 200 becomes the message as it stands, while a body that cannot be read as
  // a sitemap gives one fixed text.
  EXPECT_EQ(Fetch("/missing.xml").Err, Error{"404 Not Found"});
  EXPECT_EQ(Fetch("/page.html").Err, Error{"unrecognized sitemap XML"});
}

// Serves the first `sent` bytes of body under a Content-Length of the whole,
// then drops the connection: the client's read of the body ends in an error.
// With `times` set, only its first that many GETs are cut; the rest are whole.
void serveCut(Site& site, const std::string& path, std::string body, std::size_t sent,
              const std::string& contentType, std::shared_ptr<std::atomic<int>> times = nullptr) {
  // The path goes to Route as a pattern, so callers escape its dots themselves. The counter is
  // shared because the handler outlives this call and may be copied.
  site.Route(path, [body = std::move(body), sent, contentType, times](const httplib::Request&,
                                                                      httplib::Response& res) {
    // With a count of 1, the first GET sees 1 and is cut, and the next sees 0 and is whole.
    // Without a counter every GET is cut.
    const bool cut = !times || times->fetch_sub(1) > 0;
    res.set_content_provider(
        body.size(), contentType,
        [body, sent, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          const std::size_t end = cut ? sent : body.size();
          // The first call sends everything up to end. In a cut answer the next call starts there
          // and returns false, which drops the connection before the promised length is reached.
          if (offset >= end) return false;
          sink.write(body.data() + offset, end - offset);
          return true;
        });
  });
}

TEST_F(FetchOneTest, BodyCutShortIsAskedForOnceMoreAndCutAgainIsNoDocument) {
  const std::string list = pageList({"https://a.test/1", "https://a.test/2"});
  // Without its last four bytes the member lacks only its length field. Its content would inflate
  // completely, yet the document must be refused, because the transfer itself was cut.
  const std::string gz = Gzip(list);
  // Cut in the page list: complete entries came, the root's end tag did not.
  const std::size_t listCut = list.find("</urlset>");
  serveCut(site_, "/cut\\.xml", list, listCut, "text/plain");
  // Cut in the gzip trailer: every byte of content came.
  serveCut(site_, "/cut\\.xml\\.gz", gz, gz.size() - 4, "application/gzip");
  // Cut on the first GET only.
  serveCut(site_, "/once\\.xml", list, listCut, "text/plain",
           std::make_shared<std::atomic<int>>(1));
  site_.Start();
  // The expected message names the bytes that arrived and the full length that the server had
  // declared.
  const auto cutOff = [this](const std::string& path, std::size_t sent, std::size_t size) {
    return Error{"Get \"" + site_.Url(path) + "\": unexpected EOF (the body was cut off after " +
                 std::to_string(sent) + " of " + std::to_string(size) + " bytes)"};
  };
  EXPECT_EQ(Fetch("/cut.xml").Err, cutOff("/cut.xml", listCut, list.size()));
  EXPECT_EQ(Fetch("/cut.xml.gz").Err, cutOff("/cut.xml.gz", gz.size() - 4, gz.size()));
  // The second GET brings the whole list, so the first failure leaves no trace in the result.
  const auto [urls, err] = Fetch("/once.xml");
  // The message is evaluated only when the expectation fails, which is when err holds a value.
  EXPECT_FALSE(err.has_value()) << err->Message;
  EXPECT_EQ(urls, (UrlSet{"https://a.test/1", "https://a.test/2"}));
}

TEST_F(FetchOneTest, PageListWinsOverIndexEntries) {
  // One document with both kinds of entry, the index entry first, so the order of the two cannot
  // be what decides. The bytes E3 80 80 are an ideographic space in UTF-8, which must be trimmed
  // like the others.
  site_.Serve("/both.xml", "<r><sitemap><loc>" + urlAt("/child.xml") +
                               "</loc></sitemap><url><loc>\n\t https://a.test/p \xE3\x80\x80"
                               "</loc></url></r>");
  site_.Serve("/child.xml", pageList({"https://a.test/child"}));
  site_.Start();
  const auto [urls, err] = Fetch("/both.xml");
  EXPECT_FALSE(err.has_value());
  EXPECT_EQ(urls, (UrlSet{"https://a.test/p"}));
  // The child is never requested: once a page entry is found, the index entries are dropped before
  // any of them is queued.
  EXPECT_EQ(site_.Paths(), (std::vector<std::string>{"/both.xml"}));
}

}  // namespace
}  // namespace sitemap
}  // namespace sitegauge
