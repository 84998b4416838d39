#include "urlutil/url.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace sitegauge::urlutil {
namespace {

struct ResolveCase {
  std::string_view ref;
  std::string_view want;
};

std::string resolveText(std::string_view base, std::string_view ref) {
  auto [b, bErr] = Parse(base);
  if (bErr) return "base error: " + bErr->Message;
  auto [r, rErr] = Parse(ref);
  if (rErr) return "ref error: " + rErr->Message;
  return String(ResolveReference(b, r));
}

// RFC 3986 section 5.4.1 normal examples.
TEST(ResolveReferenceTest, Rfc3986NormalExamples) {
  const ResolveCase cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveText("http://a/b/c/d;p?q", c.ref), c.want) << "ref " << c.ref;
  }
}

// RFC 3986 section 5.4.2 abnormal examples, with the strict reading of "http:g".
TEST(ResolveReferenceTest, Rfc3986AbnormalExamples) {
  const ResolveCase cases[] = {
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveText("http://a/b/c/d;p?q", c.ref), c.want) << "ref " << c.ref;
  }
}

TEST(ResolveReferenceTest, QueryAndAuthorityQuirks) {
  const ResolveCase cases[] = {
      // Neither path nor query: the base's query stays.
      {"#f", "https://site/dir/page?q=1#f"},
      // A bare "?" clears the base's query and is kept.
      {"?", "https://site/dir/page?"},
      // An empty authority counts as none.
      {"//", "https://site/dir/page?q=1"},
      {"//?x", "https://site/dir/page?x"},
      // A redirect to another host keeps the escapes as written.
      {"//other/a%2Fb?c=%zz", "https://other/a%2Fb?c=%zz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveText("https://site/dir/page?q=1", c.ref), c.want) << "ref " << c.ref;
  }
}

TEST(ParseTest, Components) {
  auto [u, err] = Parse("HTTPS://us%40er:pa%3Ass@Example.COM:8443/a%2Fb/c%20d?x=1&y=%zz#fr%20ag");
  ASSERT_FALSE(err) << err->Message;
  EXPECT_EQ(u.Scheme, "https");
  EXPECT_EQ(u.User, "us%40er:pa%3Ass");
  EXPECT_TRUE(u.HasUser);
  EXPECT_EQ(u.Host, "Example.COM:8443");
  EXPECT_EQ(u.Path, "/a/b/c d");
  EXPECT_EQ(u.RawPath, "/a%2Fb/c%20d");
  EXPECT_EQ(u.RawQuery, "x=1&y=%zz");
  EXPECT_FALSE(u.ForceQuery);
  EXPECT_EQ(u.Fragment, "fr ag");
  EXPECT_EQ(Hostname(u), "Example.COM");
  EXPECT_EQ(Port(u), "8443");
  EXPECT_EQ(String(u), "https://us%40er:pa%3Ass@Example.COM:8443/a%2Fb/c%20d?x=1&y=%zz#fr%20ag");
  EXPECT_EQ(Redacted(u), "https://us%40er:***@Example.COM:8443/a%2Fb/c%20d?x=1&y=%zz#fr%20ag");
}

TEST(ParseTest, OpaqueForceQueryAndIpv6) {
  auto [opaque, err1] = Parse("http:foo/bar?q");
  ASSERT_FALSE(err1);
  EXPECT_EQ(opaque.Opaque, "foo/bar");
  EXPECT_EQ(opaque.RawQuery, "q");
  EXPECT_EQ(String(opaque), "http:foo/bar?q");

  auto [force, err2] = Parse("http://h/p?");
  ASSERT_FALSE(err2);
  EXPECT_TRUE(force.ForceQuery);
  EXPECT_EQ(String(force), "http://h/p?");

  auto [v6, err3] = Parse("http://[::1]:8080/x");
  ASSERT_FALSE(err3);
  EXPECT_EQ(v6.Host, "[::1]:8080");
  EXPECT_EQ(Hostname(v6), "::1");
  EXPECT_EQ(Port(v6), "8080");

  auto [v6NoPort, err4] = Parse("http://[fe80::1%25en0]/");
  ASSERT_FALSE(err4);
  EXPECT_EQ(Hostname(v6NoPort), "fe80::1%en0");
  EXPECT_EQ(Port(v6NoPort), "");
  EXPECT_EQ(String(v6NoPort), "http://[fe80::1%25en0]/");

  auto [noPassword, err5] = Parse("ftp://anon@h/");
  ASSERT_FALSE(err5);
  EXPECT_EQ(Redacted(noPassword), "ftp://anon@h/");
}

TEST(ParseTest, RejectionsNameTheTextAndTheReason) {
  struct Case {
    std::string_view label;
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {"space in host", "http://a b/",
       R"(parse "http://a b/": invalid character " " in host name)"},
      {"control character", "http://a/\x01x",
       R"(parse "http://a/\x01x": net/url: invalid control character in URL)"},
      {"newline", "/a\nb", R"(parse "/a\nb": net/url: invalid control character in URL)"},
      {"error before the fragment names the text before it", "http://a b/#f",
       R"(parse "http://a b/": invalid character " " in host name)"},
      {"DEL", "/a\x7f", R"(parse "/a\x7f": net/url: invalid control character in URL)"},
      {"bad escape in path", "http://a/%zz", R"(parse "http://a/%zz": invalid URL escape "%zz")"},
      {"truncated escape", "/a%4", R"(parse "/a%4": invalid URL escape "%4")"},
      {"bad escape in fragment", "/a#%x", R"(parse "/a#%x": invalid URL escape "%x")"},
      {"bad escape in opaque part", "http:%zz", R"(parse "http:%zz": invalid URL escape "%zz")"},
      {"truncated escape in opaque part", "mailto:a%4?x",
       R"(parse "mailto:a%4?x": invalid URL escape "%4")"},
      {"ASCII escape in host", "http://a%41/", R"(parse "http://a%41/": invalid URL escape "%41")"},
      {"bad escape in user", "http://u%g@h/", R"(parse "http://u%g@h/": invalid URL escape "%g")"},
      {"bad user character", "http://u^@h/", R"(parse "http://u^@h/": net/url: invalid userinfo)"},
      {"letters in port", "http://h:8o/", R"(parse "http://h:8o/": invalid port ":8o" after host)"},
      {"unclosed IPv6", "http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"port after IPv6", "http://[::1]x/",
       R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {"colon in first segment", "a_b:c/d",
       R"(parse "a_b:c/d": first path segment in URL cannot contain colon)"},
      {"colon in first relative segment", "1a:b",
       R"(parse "1a:b": first path segment in URL cannot contain colon)"},
      {"missing scheme", "://x", R"(parse "://x": missing protocol scheme)"},
      {"invalid UTF-8 quoted", "http://a\xff b/",
       R"(parse "http://a\xff b/": invalid character " " in host name)"},
  };
  for (const auto& c : cases) {
    auto [u, err] = Parse(c.text);
    if (!err) {
      ADD_FAILURE() << c.label << ": parsed";
      continue;
    }
    EXPECT_EQ(err->Message, c.message) << c.label;
  }
}

TEST(ParseTest, HostnameAndPort) {
  struct Case {
    std::string_view host;
    std::string_view hostname;
    std::string_view port;
  };
  const Case cases[] = {
      {"h", "h", ""},
      {"h:80", "h", "80"},
      {"h:", "h", ""},
      {"[::1]", "::1", ""},
      {"[::1]:8080", "::1", "8080"},
      {"[fe80::1%25en0]:1", "fe80::1%en0", "1"},
      {"u:p@h:81", "h", "81"},
      {"b%C3%BCcher.example:81", "b\u00fccher.example", "81"},
      {"B\u00dccher.example", "B\u00dccher.example", ""},
  };
  for (const auto& c : cases) {
    auto [u, err] = Parse("http://" + std::string(c.host) + "/x");
    ASSERT_FALSE(err) << c.host << ": " << err->Message;
    EXPECT_EQ(Hostname(u), c.hostname) << c.host;
    EXPECT_EQ(Port(u), c.port) << c.host;
  }
}

TEST(ParseTest, QueryIsNotChecked) {
  auto [u, err] = Parse("/search?q=100%&r=%zz");
  ASSERT_FALSE(err) << err->Message;
  EXPECT_EQ(u.RawQuery, "q=100%&r=%zz");
}

TEST(StringTest, KeepsValidEncodedPathOrReencodes) {
  struct Case {
    std::string_view label;
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"escaped slash kept", "http://h/a%2Fb", "http://h/a%2Fb"},
      {"lower-case escape kept", "http://h/caf%c3%a9", "http://h/caf%c3%a9"},
      {"needless escape kept", "http://h/%41", "http://h/%41"},
      {"sub-delims kept", "http://h/!'()*[]", "http://h/!'()*[]"},
      {"space encoded", "http://h/a b", "http://h/a%20b"},
      {"raw UTF-8 encoded", "http://h/caf\xc3\xa9", "http://h/caf%C3%A9"},
      {"mixed form re-encoded", "http://h/%41 b", "http://h/A%20b"},
      {"non-ASCII host as written", "http://caf\xc3\xa9.example/", "http://caf\xc3\xa9.example/"},
      {"escaped host as written", "http://caf%c3%a9.example/", "http://caf%c3%a9.example/"},
      {"rootless path after host", "http://h", "http://h"},
  };
  for (const auto& c : cases) {
    auto [u, err] = Parse(c.text);
    ASSERT_FALSE(err) << c.label << ": " << err->Message;
    EXPECT_EQ(String(u), c.want) << c.label;
  }
}

// A serialised URL parses back to the same text, also where the parsed form
// would otherwise be written as something else.
TEST(StringTest, ParsesBackToItself) {
  struct Case {
    std::string_view label;
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"path beginning with two slashes without authority", "/%2Fx\xff", "/.//x%FF"},
      {"three slashes stay a path", "///x", "///x"},
      {"empty authority with a scheme", "http:///x", "http:///x"},
      {"non-ASCII zone bytes as written", "http://[fe80::1%25\xc3\xa9]/",
       "http://[fe80::1%25\xc3\xa9]/"},
      {"escaped non-ASCII host", "http://B%C3%9Ccher.example:81/",
       "http://B%C3%9Ccher.example:81/"},
      {"opaque with query", "mailto:a@b?s=x", "mailto:a@b?s=x"},
      {"user information as written", "http://a@b@c/", "http://a@b@c/"},
  };
  for (const auto& c : cases) {
    auto [u, err] = Parse(c.text);
    ASSERT_FALSE(err) << c.label << ": " << err->Message;
    const std::string once = String(u);
    EXPECT_EQ(once, c.want) << c.label;
    auto [again, againErr] = Parse(once);
    ASSERT_FALSE(againErr) << c.label << ": " << againErr->Message;
    EXPECT_EQ(String(again), once) << c.label;
  }
}

// Code that sets Path and leaves RawPath empty (or stale) gets Path encoded.
TEST(StringTest, PathWithoutRawFormIsEncoded) {
  auto [u, err] = Parse("http://h/old");
  ASSERT_FALSE(err);
  u.Path = std::string("x y?z");
  EXPECT_EQ(String(u), "http://h/x%20y%3Fz");
  u.RawPath.clear();
  EXPECT_EQ(String(u), "http://h/x%20y%3Fz");
  Url relative;
  relative.Path = std::string("a:b");
  EXPECT_EQ(String(relative), "./a:b");
}

TEST(CleanPathTest, LexicalRules) {
  const ResolveCase cases[] = {
      {"", "."},          {"/", "/"},      {"//a//b/", "/a/b"},
      {"a/./b/.", "a/b"}, {"/../a", "/a"}, {"a/../../b", "../b"},
      {"/a/b/..", "/a"},  {"/a/./", "/a"}, {"..", ".."},
      {"./", "."},        {"a/..", "."},   {"/a/b/../../..", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanPath(c.ref), c.want) << "path " << c.ref;
  }
}

}  // namespace
}  // namespace sitegauge::urlutil
