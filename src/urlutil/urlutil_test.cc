/*
 * Pins the link rules by tables of base, href and expected text, then checks the fast path against
 * the general parser. The table tests fix exact results for relative resolution, refusals, host
 * comparison and origins. The agreement tests need no expected text: they build many references,
 * systematically and at random, and hold Normalize to what internal::NormalizeGeneral gives for
 * the same pair. So a change of the rules shows in the tables, and a change of one path alone
 * shows in the agreement tests.
 */
#include "urlutil/urlutil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "common/strings.h"
#include "urlutil/url.h"

namespace sitegauge::urlutil {
namespace {

// A row for Normalize. The Origin test reuses it with base left empty and unread, and there want
// is simply the expected text.
struct NormalizeCase {
  std::string_view label;
  std::string_view base;
  std::string_view href;
  std::string_view want;  // empty: rejected
};

// Checks both halves of the result: a refused link must leave Url empty as well. The label goes
// into the messages because a failure in this helper reports the helper's line, not the row's.
void expectNormalized(const NormalizeCase& c) {
  Normalized got = Normalize(c.base, c.href);
  if (c.want.empty()) {
    EXPECT_FALSE(got.Ok) << c.label << ": got " << got.Url;
    EXPECT_EQ(got.Url, "") << c.label;
  } else {
    EXPECT_TRUE(got.Ok) << c.label;
    EXPECT_EQ(got.Url, c.want) << c.label;
  }
}

// The texts under which the crawl stores and compares links.
TEST(NormalizeTest, Consequences) {
  const NormalizeCase cases[] = {
      {"sibling", "https://site/dir/page", "other", "https://site/dir/other"},
      {"dot segments and trailing slash", "https://site/dir/page", "../x/./y/", "https://site/x/y"},
      {"double slash", "https://site/dir/page", "/a//b", "https://site/a/b"},
      {"query only", "https://site/dir/page", "?q=1", "https://site/dir/page?q=1"},
      {"fragment only", "https://site/dir/page", "#top", "https://site/dir/page"},
      {"bare origin", "https://site/dir/page", "https://other", "https://other/."},
      {"root with query", "https://site/dir/page", "https://other/?x", "https://other/?x"},
      {"upper-case scheme", "https://site/dir/page", "HTTP://Other/A", "http://Other/A"},
      {"other scheme", "https://site/dir/page", "ftp://site/f", ""},
      {"mailto", "https://site/dir/page", "mailto:a", ""},
  };
  for (const auto& c : cases) expectNormalized(c);
}

// A malformed escape refuses the link in a path, an opaque URL and even a fragment, which would
// not be in the result; in a query it is kept, as EdgeCases shows. "a_b:c" has no scheme, since
// "_" may not stand in one, and a relative path may not have a colon in its first segment.
TEST(NormalizeTest, Rejections) {
  const NormalizeCase cases[] = {
      {"empty", "https://site/", "", ""},
      {"javascript", "https://site/", "javascript:void(0)", ""},
      {"tel", "https://site/", "tel:+123", ""},
      {"Mailto through the scheme test", "https://site/", "Mailto:a@b", ""},
      {"JavaScript through the scheme test", "https://site/", "JavaScript:x()", ""},
      {"base does not parse", "http://a b/", "/x", ""},
      {"control character", "https://site/", "/a\tb", ""},
      {"bad escape in path", "https://site/", "/a%zz", ""},
      {"bad escape in fragment", "https://site/", "/a#%zz", ""},
      {"bad host", "https://site/", "http://a b/", ""},
      {"bad port", "https://site/", "http://a:x/", ""},
      {"colon in first segment", "https://site/", "a_b:c", ""},
      {"base with other scheme", "ftp://site/", "x", ""},
      {"malformed escape in an opaque URL", "https://site/", "http:%zz", ""},
  };
  for (const auto& c : cases) expectNormalized(c);
}

TEST(NormalizeTest, EdgeCases) {
  const NormalizeCase cases[] = {
      {"bare origin against itself", "https://site", "https://site", "https://site/."},
      {"relative against bare origin", "https://site", "a/", "https://site/a"},
      {"dot dot above root", "https://site/a", "../../../x", "https://site/x"},
      {"root", "https://site/a/b", "/", "https://site/"},
      {"dot", "https://site/a/b", ".", "https://site/a"},
      {"malformed escape in query kept", "https://site/", "/search?q=100%",
       "https://site/search?q=100%"},
      {"query kept as written", "https://site/", "?a=%zz&b= c", "https://site/?a=%zz&b= c"},
      {"bare question mark kept", "https://site/p?q", "x?", "https://site/x?"},
      {"empty reference keeps base query", "https://site/p?q#f", "#g", "https://site/p?q"},
      {"triple slash is a path", "https://site/dir/page", "///x", "https://site/x"},
      {"bare double slash", "https://site/dir/page?a", "//", "https://site/dir/page?a"},
      {"double slash with query", "https://site/dir/page", "//?q", "https://site/dir/page?q"},
      {"opaque", "https://site/", "http:foo?q", "http:foo?q"},
      {"user information kept", "https://site/", "http://u:p@h/a/../b", "http://u:p@h/b"},
      {"port kept", "https://site/", "//h:81", "https://h:81/."},
      {"valid escape kept", "https://site/", "/a%2Fb/./c", "https://site/a%2Fb/c"},
      {"lower-case escape kept", "https://site/", "/caf%c3%a9", "https://site/caf%c3%a9"},
      {"escape that cleaning changes is re-encoded", "https://site/", "/a%2F..%2Fb%20c/",
       "https://site/b%20c"},
      {"raw bytes encoded", "https://site/", "/\xc3\xa9 x", "https://site/%C3%A9%20x"},
      {"IPv6 host", "http://[::1]:8080/a", "b", "http://[::1]:8080/b"},
      {"upper-case HTTPS", "https://site/", "HTTPS://site/x/", "https://site/x"},
      // The host is written as it stood: not decoded, not re-encoded.
      {"escaped host as written", "https://site/", "http://%c3%a9.com/", "http://%c3%a9.com/"},
      {"raw host as written", "https://site/", "//\xc2\xae", "https://\xc2\xae/."},
      {"international host kept on relative links", "http://b\u00fccher.example/dir/a",
       "../t.html?q", "http://b\u00fccher.example/t.html?q"},
      {"escaped host kept on relative links", "http://b%C3%BCcher.example/dir/a", "b",
       "http://b%C3%BCcher.example/dir/b"},
  };
  for (const auto& c : cases) expectNormalized(c);
}

// RFC 3986 section 5.4 examples after the link rules' cleaning.
TEST(NormalizeTest, Rfc3986ExamplesCleaned) {
  // Some results differ from plain resolution because of the cleaning: "g/" and "." lose their
  // trailing slash, "//g" gains "/.", and fragments go. Dot segments in a query are text, so
  // "g?y/../x" keeps them. The empty reference is refused here instead of giving the base.
  const NormalizeCase cases[] = {
      {"g", "http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/d;p?q", "g/", "http://a/b/c/g"},
      {"//g", "http://a/b/c/d;p?q", "//g", "http://g/."},
      {"?y", "http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
      {"#s", "http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q"},
      {"empty", "http://a/b/c/d;p?q", "", ""},
      {".", "http://a/b/c/d;p?q", ".", "http://a/b/c"},
      {"../..", "http://a/b/c/d;p?q", "../..", "http://a/"},
      {"../../../../g", "http://a/b/c/d;p?q", "../../../../g", "http://a/g"},
      {"./g/.", "http://a/b/c/d;p?q", "./g/.", "http://a/b/c/g"},
      {"g?y/../x", "http://a/b/c/d;p?q", "g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/../x", "http://a/b/c/d;p?q", "g#s/../x", "http://a/b/c/g"},
      {"g:h", "http://a/b/c/d;p?q", "g:h", ""},
      {"http:g", "http://a/b/c/d;p?q", "http:g", "http:g"},
  };
  for (const auto& c : cases) expectNormalized(c);
}

TEST(SameHostTest, ComparesHostAndPortIgnoringCase) {
  struct Case {
    std::string_view label;
    std::string_view a;
    std::string_view b;
    bool want;
  };
  const Case cases[] = {
      {"letter case and scheme ignored", "https://SITE/", "http://site/x", true},
      {"written port differs", "https://Site:443/", "https://site/", false},
      {"same port", "http://site:80/a", "http://SITE:80/b", true},
      {"other host", "https://site/", "https://site.example/", false},
      {"candidate does not parse", "https://site/", "http://site/%zz", false},
      {"base does not parse", "http://a b/", "http://a/", false},
      {"relative candidate has no host", "https://site/", "/x", false},
      {"both without host", "/a", "/b", true},
      {"non-ASCII letters fold", "http://\xc3\x89t\xc3\xa9.example/",
       "http://\xc3\xa9T\xc3\x89.EXAMPLE/", true},
      {"Kelvin sign folds to k", "http://\xe2\x84\xaa.example/", "http://k.example/", true},
      {"dotless i is not i", "http://\xc4\xb1.example/", "http://I.example/", false},
      {"final sigma folds to sigma", "http://\xcf\x82/", "http://\xce\xa3/", true},
      {"escaped host compares decoded", "http://caf%C3%A9/", "http://CAF\xc3\x89/", true},
      {"international target and its link", "http://b\u00fccher.example/",
       "http://B\u00dcCHER.example/t.html", true},
  };
  for (const auto& c : cases) EXPECT_EQ(SameHost(c.a, c.b), c.want) << c.label;
}

TEST(OriginTest, KeepsSchemeAndHostWithPort) {
  const NormalizeCase cases[] = {
      {"full URL", "", "HTTPS://user:pw@Site.example:8443/a/b?q=1#frag",
       "https://Site.example:8443"},
      {"bare origin", "", "http://site", "http://site"},
      {"IPv6", "", "http://[::1]:81/x", "http://[::1]:81"},
      {"relative reference", "", "site/page", "://"},
      {"does not parse", "", "http://a b/x", "http://a b/x"},
      {"opaque", "", "http:foo", "http://"},
      {"international host as written", "", "http://b\u00fccher.example/x",
       "http://b\u00fccher.example"},
      {"escaped host as written", "", "https://b%c3%bccher.example:8443/x",
       "https://b%c3%bccher.example:8443"},
  };
  for (const auto& c : cases) EXPECT_EQ(Origin(c.href), c.want) << c.label;
}

// The fast path for plain texts must give exactly what the general parser
// gives, on every mix of scheme, authority, path, query and fragment.
TEST(NormalizeTest, FastPathAgreesWithGeneralParser) {
  // Beside plain bases there are ones with an escape, user information, an IPv6 host, a space,
  // another scheme or no scheme, so that agreement is also checked where the base itself is
  // unusual or unusable.
  const std::string_view bases[] = {
      "https://site/dir/page",
      "https://site",
      "http://Site:8080/a/b/",
      "https://site/?q=1",
      "https://site/a//b/../c?x#f",
      "HTTPS://site/p?",
      "https://site/%41/b",
      "ftp://site/x",
      "https://u@site/x",
      "https://[::1]/x",
      "/relative",
      "https://site/a b",
  };
  const std::string_view prefixes[] = {"",          "http://h",    "HTTPS://H:81", "//x.y",
                                       "//",        "ftp://h",     "http:",        "/",
                                       "http://h:", "http://a:b:1"};
  const std::string_view paths[] = {"",           "a",       ".",     "..",  "a/",          "../b",
                                    "./c/",       "//d",     "a//..", "e:f", "/g/./h/../i", "/..",
                                    "%41",        "a b",     "(x)",   "*",   "%c3%a9/",     "a%2Fb",
                                    "%41 b/../c", "\xc3\xa9"};
  const std::string_view queries[] = {"", "?", "?q", "?a=%zz&b", "?x?"};
  const std::string_view fragments[] = {"", "#", "#f", "#%41", "#%zz"};
  int checked = 0;
  for (auto base : bases) {
    for (auto prefix : prefixes) {
      for (auto path : paths) {
        for (auto query : queries) {
          for (auto fragment : fragments) {
            std::string href = std::string(prefix);
            if (!prefix.empty() && prefix != "http:" && !path.empty() && path[0] != '/')
              href += '/';
            href += path;
            href += query;
            href += fragment;
            Normalized fast = Normalize(base, href);
            Normalized general = internal::NormalizeGeneral(base, href);
            // The one empty combination for each base is not compared; the Rejections table pins
            // what Normalize does with it.
            if (href.empty()) continue;
            EXPECT_EQ(fast.Ok, general.Ok) << base << " + " << href;
            EXPECT_EQ(fast.Url, general.Url) << base << " + " << href;
            ++checked;
          }
        }
      }
    }
  }
  // Guards against loops that run but compare nothing. The lists now give 12 * 10 * 20 * 5 * 5 =
  // 60000 texts, less 12 empty ones.
  EXPECT_GT(checked, 1000);
}

// The same over texts stitched at random from pieces that matter to the parser.
TEST(NormalizeTest, FastPathAgreesOnRandomTexts) {
  // A fixed seed makes a failure repeat with the same texts on each run.
  constexpr uint32_t kSeed = 12345;
  constexpr int kRounds = 20000;
  const std::string_view pieces[] = {
      "a",   "B",      "/", "/",   ".", "..",    "?",      "#",   ":",       "%",
      "%41", "%zz",    "@", "[",   "]", "http:", "HTTPS:", "//",  " ",       "\xc3\xa9",
      "\t",  "+",      ";", "=",   "!", "*",     "~",      "h:8", "mailto:", "%2F",
      "%2e", "%c3%a9", "(", "%20", "|", "%3F",   "[::1]"};
  const std::string_view bases[] = {"https://site/dir/page", "http://h:1/a/?q", "https://site"};
  uint32_t state = kSeed;
  // A linear congruential generator that relies on unsigned wrap-around at 32 bits. The low bits
  // of such a generator repeat after very few steps, and the callers take small remainders, so the
  // lowest eight are shifted away.
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  for (int i = 0; i < kRounds; ++i) {
    std::string href;
    // One to eight pieces, none of them empty, so href is not empty and needs no check as in the
    // test above.
    int n = 1 + next() % 8;
    for (int k = 0; k < n; ++k) href += pieces[next() % std::size(pieces)];
    std::string_view base = bases[next() % std::size(bases)];
    Normalized fast = Normalize(base, href);
    Normalized general = internal::NormalizeGeneral(base, href);
    // Leaves out texts that begin with "mailto:"; further in, as in "/mailto:", the piece is still
    // compared.
    if (href.starts_with("mailto:")) continue;
    ASSERT_EQ(fast.Ok, general.Ok) << base << " + " << href;
    ASSERT_EQ(fast.Url, general.Url) << base << " + " << href;
    // The added fragment changes the base's text but not its host, so both calls must give the
    // same answer.
    EXPECT_EQ(SameHost(base, href), SameHost(std::string(base) + "#%41", href)) << href;
  }
}

TEST(SameHostTest, FastPathAgreesWithGeneralParser) {
  const std::string_view urls[] = {
      "https://site/",   "http://SITE:80/x", "https://site:80", "//site/x",   "/x",
      "http://s%C3%A9/", "https://u@site/",  "https://[::1]/",  "http:opaque"};
  for (auto a : urls) {
    for (auto b : urls) {
      auto [ua, ea] = Parse(a);
      auto [ub, eb] = Parse(b);
      // The hosts compared below mean something only when both texts parsed.
      ASSERT_FALSE(ea || eb);
      // ASCII folding is enough as a yardstick here: the one host with escapes appears in a single
      // spelling. "/x" and "http:opaque" both have an empty host and so count as the same.
      EXPECT_EQ(SameHost(a, b), EqualsIgnoreAsciiCase(ua.Host, ub.Host)) << a << " vs " << b;
    }
    auto [u, err] = Parse(a);
    EXPECT_EQ(Origin(a), u.Scheme + "://" + u.Host) << a;
  }
}

}  // namespace
}  // namespace sitegauge::urlutil
