/*
 * Checks how a URL's host and target leave the client. The host cases call AsciiHost directly on a
 * parsed URL, while the target cases send real requests through Client and Session to a loopback
 * listener and compare the raw request line. The last test checks the other side of that escaping:
 * the response still reports the URL text the caller passed in.
 */
#include "http/wire.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <string_view>

#include "http/client.h"
#include "http/test_util.h"
#include "urlutil/url.h"

namespace sitegauge::http {
namespace {

using namespace testutil;

TEST(AsciiHostTest, IdnaFormOfTheHostAsWritten) {
  struct Case {
    std::string_view label;
    std::string_view url;
    std::string_view want;  // the name, or the error message
  };
  const Case cases[] = {
      {"ASCII as written", "http://Plain.Example:81/", "Plain.Example"},
      {"ASCII that IDNA would refuse", "http://ab--c.example/", "ab--c.example"},
      {"raw UTF-8", "http://b\u00fccher.example/", "xn--bcher-kva.example"},
      {"escaped", "http://b%c3%bccher.example/", "xn--bcher-kva.example"},
      {"upper case mapped", "http://B\u00dcCHER.Example/", "xn--bcher-kva.example"},
      {"ideographic full stop separates labels", "http://b\u00fccher\u3002example/",
       "xn--bcher-kva.example"},
      {"sharp s kept, as browsers do", "http://fa\xc3\x9f.de/", "xn--fa-hia.de"},
      {"IPv6 literal", "http://[::1]:8080/", "[::1]"},
      {"zone kept escaped", "http://[fe80::1%25en0]/", "[fe80::1%25en0]"},
      {"hyphen at a label's end", "http://\xc3\xbc-.example/",
       "invalid international host name \"\xc3\xbc-.example\": "
       "string start/ends with forbidden hyphen"},
  };
  for (const Case& c : cases) {
    const auto [u, err] = urlutil::Parse(c.url);
    ASSERT_FALSE(err) << c.label << ": " << err->Message;
    const WireHost host = AsciiHost(u);
    // One column serves both outcomes: the message is compared when Err is set, the name
    // otherwise, so an unexpected failure shows its message as the mismatch.
    EXPECT_EQ(host.Err ? host.Err->Message : host.Name, c.want) << c.label;
  }
}

// What the server reads is what counts: a raw listener records each request
// line as it arrived.
TEST(RequestTargetTest, BytesThatMayNotStandThereAreEscapedOnTheWire) {
  std::mutex mu;
  std::string line;
  RawServer server([&](int fd) {
    const std::string head = RawServer::ReadRequestHead(fd);
    {
      std::lock_guard lock(mu);
      // Stored before the response goes out, so once Fetch returns, line belongs to the case just
      // sent.
      line = head.substr(0, head.find("\r\n"));
    }
    // The handler reads one head per call, so the connection is closed after the response and the
    // next case arrives on a new one.
    RawServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.Port());
  struct Case {
    std::string_view label;
    std::string_view url;  // after the origin
    std::string_view target;
  };
  // In "100%&r=%zz" neither percent sign has two hex digits after it, so both become "%25", while
  // "%e9" is a complete escape and keeps its lower case.
  const Case cases[] = {
      {"space in the query", "/t.html?q=a b&lang=en", "/t.html?q=a%20b&lang=en"},
      {"non-ASCII in the query", "/s?q=caf\xc3\xa9", "/s?q=caf%C3%A9"},
      {"delimiters that may not stand", "/s?q=\"<>\\^`{|}", "/s?q=%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"brackets", "/a[1]?b[]=2", "/a%5B1%5D?b%5B%5D=2"},
      {"written escapes kept, letter case too", "/a%2Fb/%e9?q=%41%e9", "/a%2Fb/%e9?q=%41%e9"},
      {"a percent sign that starts no escape", "/s?q=100%&r=%zz", "/s?q=100%25&r=%25zz"},
      {"what may stand is left alone", "/p;x=1!$&'()*+,:@~?a=/?:@!$&'()*+,;=~",
       "/p;x=1!$&'()*+,:@~?a=/?:@!$&'()*+,;=~"},
      {"space and non-ASCII in the path", "/a b/\xc3\xa9", "/a%20b/%C3%A9"},
      {"bare question mark", "/p?", "/p?"},
      {"empty path", "", "/"},
      {"no fragment", "/p?q#frag ment", "/p?q"},
  };
  Client client(WithTimeout(std::chrono::seconds(5)));
  Session session(client);
  for (const Case& c : cases) {
    const std::string url = origin + std::string(c.url);
    const FetchResult r = session.Fetch(Req(url, Method::kHead));
    ASSERT_FALSE(r.Err) << c.label << ": " << ErrText(r);
    // Taken inside the loop body, so it is released before the next Fetch; held longer, it would
    // block the handler and the request would time out.
    std::lock_guard lock(mu);
    EXPECT_EQ(line, "HEAD " + std::string(c.target) + " HTTP/1.1") << c.label;
  }
}

TEST(RequestTargetTest, ResponseKeepsTheUrlAsWritten) {
  RawServer server([](int fd) {
    (void)RawServer::ReadRequestHead(fd);
    RawServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  const std::string url =
      "http://127.0.0.1:" + std::to_string(server.Port()) + "/t.html?q=a b&w=\xc3\xa9";
  Client client(WithTimeout(std::chrono::seconds(5)));
  const FetchResult r = Get(client, url);
  ASSERT_FALSE(r.Err) << ErrText(r);
  // Url must equal the input byte for byte, with the raw space and the bytes 0xC3 0xA9 still
  // unescaped.
  EXPECT_EQ(r.Resp.Url, url);
}

}  // namespace
}  // namespace sitegauge::http
