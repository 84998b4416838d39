/*
 * Checks the date reader, the host and path matching rules and the jar, mostly through tables of
 * cases run in a loop. The jar tests feed Set-Cookie values to Take and compare the exact string
 * For returns, so they also pin the order and the separators. Time is a fixed value handed in,
 * which lets expiry be tested without waiting. To cover a new rule, add a row to the matching
 * table.
 */
#include "http/cookies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sitegauge::http {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Builds an expected time from a calendar date and an offset into the day; without the offset it
// is midnight.
constexpr CookieTime at(year_month_day date, seconds time = 0s) {
  return CookieTime(sys_days(date)) + time;
}

// Covers accepted spellings first and refusals after them, where nullopt is the expected result.
TEST(CookieDateTest, ReadsTheFormsServersSend) {
  // The label is printed on a mismatch, to tell the rows of the loop apart.
  struct Case {
    const char* label;
    const char* text;
    std::optional<CookieTime> want;
  };
  // Several rows sit right at a limit: 69 is the last two-digit year read as 20xx, 1600 is one
  // below the lowest year, and hour 24 is one past the highest. "30 Feb" passes the day limit of
  // 31 and is refused only by the calendar check. The year 9999 fits because CookieTime counts
  // whole seconds.
  const Case cases[] = {
      {"IMF-fixdate", "Sun, 06 Nov 1994 08:49:37 GMT", at(1994y / 11 / 6, 8h + 49min + 37s)},
      {"RFC 850, two-digit year", "Sunday, 06-Nov-94 08:49:37 GMT",
       at(1994y / 11 / 6, 8h + 49min + 37s)},
      {"asctime", "Sun Nov  6 08:49:37 1994", at(1994y / 11 / 6, 8h + 49min + 37s)},
      {"single digits, any order", "1994 nov 6 8:9:7", at(1994y / 11 / 6, 8h + 9min + 7s)},
      {"year below 70 is 20xx", "01 Jan 69 00:00:00", at(2069y / 1 / 1)},
      {"past the nanosecond clock's range", "Fri, 31 Dec 9999 23:59:59 GMT",
       at(9999y / 12 / 31, 23h + 59min + 59s)},
      {"month by its first three letters", "6 November 1994 00:00:00", at(1994y / 11 / 6)},
      {"no such day in the month", "30 Feb 2020 00:00:00", std::nullopt},
      {"day past 31", "32 Jan 2020 00:00:00", std::nullopt},
      {"year before 1601", "01 Jan 1600 00:00:00", std::nullopt},
      {"hour past 23", "01 Jan 2020 24:00:00", std::nullopt},
      {"no time", "Sun, 06 Nov 1994", std::nullopt},
      {"three-digit day is no day", "006 Nov 1994 08:49:37", std::nullopt},
      {"no date at all", "tomorrow", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseCookieDate(c.text), c.want) << c.label;
  }
}

// Tests the three helper functions on their own, so that a fault in matching shows up here apart
// from the jar's parsing.
TEST(CookieMatchTest, DomainPathAndDefaultPath) {
  struct Domain {
    const char* host;
    const char* domain;
    bool want;
  };
  const Domain domains[] = {
      {"example.com", "example.com", true},
      {"www.example.com", "example.com", true},
      {"a.b.example.com", "example.com", true},
      {"notexample.com", "example.com", false},
      {"example.com", "www.example.com", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "0.0.1", false},  // an IP address matches only itself
      {"[::1]", "[::1]", true},
      {"example.com", "", false},
  };
  for (const Domain& c : domains) {
    EXPECT_EQ(DomainMatch(c.host, c.domain), c.want) << c.host << " against " << c.domain;
  }

  struct Path {
    const char* request;
    const char* cookie;
    bool want;
  };
  // "/docsx" guards the segment boundary, and "/Docs/a" shows that paths, unlike attribute names,
  // are compared with case.
  const Path paths[] = {
      {"/", "/", true},           {"/docs", "/docs", true},
      {"/docs/a", "/docs", true}, {"/docs/a", "/docs/", true},
      {"/docsx", "/docs", false}, {"/doc", "/docs", false},
      {"/", "/docs", false},      {"/Docs/a", "/docs", false},
  };
  for (const Path& c : paths) {
    EXPECT_EQ(PathMatch(c.request, c.cookie), c.want) << c.request << " against " << c.cookie;
  }

  struct Default {
    const char* request;
    const char* want;
  };
  // "/a/b/" gives "/a/b" because everything from the last slash on is cut. A path that does not
  // begin with a slash falls back to "/".
  const Default defaults[] = {
      {"", "/"},         {"/", "/"},        {"/page", "/"}, {"/a/b/page", "/a/b"},
      {"/a/b/", "/a/b"}, {"rootless", "/"},
  };
  for (const Default& c : defaults) {
    EXPECT_EQ(DefaultCookiePath(c.request), c.want) << c.request;
  }
}

// Each row plays a list of Set-Cookie values into a jar and states the Cookie value one later
// request should carry, with "" for none.
TEST(CookieJarTest, WhatIsSentWhere) {
  const CookieTime now = at(2027y / 1 / 4, 6h);
  // The path matters: a cookie set from here without a Path attribute gets "/login", which the
  // rows about default paths rely on.
  const CookieOrigin site{.Host = "example.com", .Path = "/login/form", .Secure = false};
  const CookieOrigin www{.Host = "www.example.com", .Path = "/", .Secure = false};
  // Each value carries its own origin, so one row can set cookies from different hosts or paths.
  struct Set {
    CookieOrigin from;
    const char* text;
  };
  struct Case {
    const char* label;
    std::vector<Set> sets;
    // Rows that name only a host and a path leave Secure at its default, false, and so describe a
    // plain http request.
    CookieOrigin to;
    const char* want;
  };
  // In the replacement row, a, b and the second a arrive as 0, 1 and 2, but the second a takes
  // over 0 and so still precedes b. In the path order row, the lengths are 11 for "/login/form", 6
  // for the default "/login" and 1 for "/", which gives long, mid, short although short arrived
  // first. The deletion rows set a cookie before expiring it, so an empty result shows that the
  // stored one went away.
  const Case cases[] = {
      {"host-only: the same host", {{site, "a=1"}}, {"example.com", "/login/x", false}, "a=1"},
      {"host-only: not a subdomain", {{site, "a=1"}}, {"www.example.com", "/login/x"}, ""},
      {"host-only: not another host", {{site, "a=1"}}, {"other.test", "/login/x"}, ""},
      {"Domain covers the host and its subdomains",
       {{www, "a=1; Domain=example.com"}},
       {"deep.sub.example.com", "/"},
       "a=1"},
      {"Domain with a dot and capitals", {{www, "a=1; Domain=.Example.COM"}}, site, "a=1"},
      {"Domain that does not cover the setting host is ignored",
       {{site, "a=1; Domain=other.test"}},
       {"other.test", "/"},
       ""},
      {"Domain of a subdomain from its parent is ignored",
       {{site, "a=1; Domain=www.example.com"}},
       www,
       ""},
      {"Domain as a suffix of an IP address is ignored",
       {{{"127.0.0.1", "/"}, "a=1; Domain=0.0.1"}},
       {"127.0.0.1", "/"},
       ""},
      {"no Path: the directory of the request", {{site, "a=1"}}, {"example.com", "/login"}, "a=1"},
      {"no Path: not above it", {{site, "a=1"}}, {"example.com", "/"}, ""},
      {"no Path: not a sibling that shares a prefix",
       {{site, "a=1"}},
       {"example.com", "/loginx"},
       ""},
      {"Path=/ covers everything", {{site, "a=1; Path=/"}}, {"example.com", "/x/y"}, "a=1"},
      {"Path not from / is the default", {{site, "a=1; Path=x"}}, {"example.com", "/"}, ""},
      {"Secure: not over http", {{site, "a=1; Secure"}}, {"example.com", "/login/"}, ""},
      {"Secure: over https", {{site, "a=1; secure"}}, {"example.com", "/login/", true}, "a=1"},
      {"Max-Age=0 deletes", {{site, "a=1"}, {site, "a=2; Max-Age=0"}}, site, ""},
      {"negative Max-Age deletes", {{site, "a=1"}, {site, "a=2; Max-Age=-1"}}, site, ""},
      {"Expires in the past deletes",
       {{site, "a=1"}, {site, "a=; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}},
       site,
       ""},
      {"Max-Age wins over Expires",
       {{site, "a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=60"}},
       site,
       "a=1"},
      {"an unreadable Max-Age is no attribute", {{site, "a=1; Max-Age=soon"}}, site, "a=1"},
      {"a huge Max-Age does not overflow",
       {{site, "a=1; Max-Age=99999999999999999999999"}},
       site,
       "a=1"},
      {"a date past 2262 keeps it",
       {{site, "a=1; Expires=Fri, 31 Dec 9999 23:59:59 GMT"}},
       site,
       "a=1"},
      {"deletion takes the same domain and path only",
       {{site, "a=1; Path=/"}, {site, "a=2; Path=/login"}, {site, "a=x; Path=/login; Max-Age=0"}},
       site,
       "a=1"},
      {"a replaced cookie keeps its place",
       {{site, "a=1"}, {site, "b=2"}, {site, "a=3"}},
       site,
       "a=3; b=2"},
      {"longer paths first",
       {{site, "short=1; Path=/"}, {site, "long=2; Path=/login/form"}, {site, "mid=3"}},
       site,
       "long=2; mid=3; short=1"},
      {"blanks trimmed, quotes and = in the value kept",
       {{site, "  a  =  \"x y\" ; Path=/"}, {site, "b=c=d; Path=/"}},
       site,
       "a=\"x y\"; b=c=d"},
      {"empty value", {{site, "a="}}, site, "a="},
      {"no = is no cookie", {{site, "flag"}}, site, ""},
      {"no name is no cookie", {{site, "=v"}}, site, ""},
      {"a control byte drops it", {{site, "a=1\x01"}}, site, ""},
  };
  for (const Case& c : cases) {
    // A fresh jar for each row keeps cookies and arrival numbers from carrying over.
    CookieJar jar;
    // Setting and reading share one time, so a row's result depends on its attributes and not on
    // time passing.
    for (const Set& s : c.sets) jar.Take(s.text, s.from, now);
    EXPECT_EQ(jar.For(c.to, now), c.want) << c.label;
  }
}

// Moves only the time given to For, with the jar unchanged after the two cookies are set, to show
// that expiry is checked again on each request.
TEST(CookieJarTest, ExpiresBetweenRequests) {
  const CookieTime now = at(2027y / 1 / 4);
  const CookieOrigin site{.Host = "example.com", .Path = "/"};
  CookieJar jar;
  // A relative and an absolute expiry are mixed: a ends at now + 2s, and b at now + 1s, since now
  // is midnight of the same day.
  jar.Take("a=1; Max-Age=2", site, now);
  jar.Take("b=2; Expires=Mon, 04 Jan 2027 00:00:01 GMT", site, now);
  EXPECT_EQ(jar.For(site, now), "a=1; b=2");
  // The expiry second itself is already too late: b expires exactly at now + 1s and is left out
  // there, just as a is at now + 2s.
  EXPECT_EQ(jar.For(site, now + 1s), "a=1");
  EXPECT_EQ(jar.For(site, now + 2s), "");
}

}  // namespace
}  // namespace sitegauge::http
