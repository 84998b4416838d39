// The field rules both ways of sending a request follow, as tables.
#include "http/fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sitegauge::http {
namespace {

// Each case gives its fields in order to a fresh Framing, as Hop::OnHeadersDone does with a final
// head, then compares what the whole set says. The refused values show how strict a length is: a
// sign, a hex prefix, trailing letters or an empty list element is an error, and the number is not
// read just as far as it goes.
TEST(FieldsTest, FramingOfAResponseHead) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* label;
    Fields fields;
    // nullopt means that the fields give no length, or that Transfer-Encoding overrides it. In a
    // case with wantError it is not compared.
    std::optional<std::uint64_t> wantLength;
    bool wantChunked = false;
    bool wantAmbiguous = false;
    // Empty when each Add must succeed, otherwise the exact text Error() must give.
    const char* wantError = "";
  };
  // 2^63-1 itself has 19 digits, so a bound on the count of digits could not tell this 21 from a
  // number that is too large.
  const std::string nineteenDigits = "0000000000000000021";
  const Case cases[] = {
      {"one length", {{"Content-Length", "5"}}, 5},
      {"no length", {{"Content-Type", "text/html"}}, std::nullopt},
      {"the name in any case", {{"content-LENGTH", "5"}}, 5},
      {"a list of one value", {{"Content-Length", "5, 5 ,5"}}, 5},
      {"the same length twice", {{"Content-Length", "5"}, {"Content-Length", "5"}}, 5},
      {"the same value written two ways", {{"Content-Length", "5"}, {"Content-Length", "005"}}, 5},
      {"leading zeros, more than 18 digits", {{"Content-Length", nineteenDigits}}, 21},
      {"the largest length", {{"Content-Length", "9223372036854775807"}}, 9223372036854775807U},
      {"zero", {{"Content-Length", "0"}}, 0},
      {"above 2^63-1",
       {{"Content-Length", "9223372036854775808"}},
       std::nullopt,
       false,
       false,
       "bad Content-Length \"9223372036854775808\""},
      {"a list of values that differ",
       {{"Content-Length", "5, 6"}},
       std::nullopt,
       false,
       false,
       "bad Content-Length \"5, 6\""},
      {"lengths that differ",
       {{"Content-Length", "5"}, {"Content-Length", "6"}},
       std::nullopt,
       false,
       false,
       "http: message cannot contain multiple Content-Length headers; got \"5\" and \"6\""},
      {"no number",
       {{"Content-Length", "abc"}},
       std::nullopt,
       false,
       false,
       "bad Content-Length \"abc\""},
      {"a sign",
       {{"Content-Length", "+5"}},
       std::nullopt,
       false,
       false,
       "bad Content-Length \"+5\""},
      {"hex",
       {{"Content-Length", "0x5"}},
       std::nullopt,
       false,
       false,
       "bad Content-Length \"0x5\""},
      {"digits and more",
       {{"Content-Length", "12abc"}},
       std::nullopt,
       false,
       false,
       "bad Content-Length \"12abc\""},
      {"empty", {{"Content-Length", ""}}, std::nullopt, false, false, "bad Content-Length \"\""},
      {"an empty list element",
       {{"Content-Length", "5,"}},
       std::nullopt,
       false,
       false,
       "bad Content-Length \"5,\""},
      {"chunked", {{"Transfer-Encoding", "chunked"}}, std::nullopt, true},
      {"chunked last of two fields",
       {{"Transfer-Encoding", "gzip"}, {"Transfer-Encoding", "Chunked"}},
       std::nullopt,
       true},
      {"chunked not last", {{"Transfer-Encoding", "chunked, gzip"}}, std::nullopt, false},
      {"Transfer-Encoding over Content-Length",
       {{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}},
       std::nullopt,
       true,
       true},
  };
  for (const Case& c : cases) {
    Framing f;
    bool ok = true;
    // The && stops adding at the first refused field, so Error() is compared as that field left
    // it.
    for (const auto& [name, value] : c.fields) ok = ok && f.Add(name, value);
    EXPECT_EQ(ok, std::string(c.wantError).empty()) << c.label;
    EXPECT_EQ(f.Error(), c.wantError) << c.label;
    // After a refusal the end of the body is unknown: of the lengths 5 and 6 neither is known to
    // be right, so there is no framing to compare.
    if (!ok) continue;
    EXPECT_EQ(f.Length(), c.wantLength) << c.label;
    // Chunked() is asked only once Coded() is true, the same order Hop uses. "chunked, gzip" is
    // coded, but its last coding is gzip, so the pair must give false.
    EXPECT_EQ(f.Coded() && f.Chunked(), c.wantChunked) << c.label;
    EXPECT_EQ(f.Ambiguous(), c.wantAmbiguous) << c.label;
  }
}

// Reading stops at the first byte that is no hex digit: "1aF" is 256 + 160 + 15 = 431 from three
// digits, and "a;name=v" is 10 from one, the extension being left alone. Leading zeros count as
// digits but not towards the bound, so nineteen digits ending in 10 give 16.
TEST(FieldsTest, ChunkSizes) {
  struct Case {
    const char* label;
    const char* line;
    // nullopt has two causes that wantDigits tells apart: 16 digits read means the value is above
    // 2^63-1, none means the line does not begin with a size.
    std::optional<std::uint64_t> wantSize;
    std::size_t wantDigits;
  };
  const Case cases[] = {
      {"hex in either case", "1aF", 0x1AF, 3},
      {"an extension follows", "a;name=v", 10, 1},
      {"leading zeros, 19 digits", "0000000000000000010", 16, 19},
      {"the largest size", "7fffffffffffffff", 0x7FFFFFFFFFFFFFFF, 16},
      {"above 2^63-1", "8000000000000000", std::nullopt, 16},
      {"no digits", "zz", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const ChunkSize size = ReadChunkSize(c.line);
    EXPECT_EQ(size.Size, c.wantSize) << c.label;
    EXPECT_EQ(size.Digits, c.wantDigits) << c.label;
  }
}

// The protocol gives the default and the Connection field overrides it: HTTP/1.1 stays open unless
// "close" is in the list, HTTP/1.0 closes unless "keep-alive" is.
TEST(FieldsTest, ConnectionKeptByProtocolAndField) {
  struct Case {
    const char* label;
    const char* proto;
    const char* connection;  // nullptr: no Connection field
    bool wantKeep;
  };
  const Case cases[] = {
      {"HTTP/1.1", "HTTP/1.1", nullptr, true},
      {"HTTP/1.1, close among others", "HTTP/1.1", "Upgrade, CLOSE", false},
      {"HTTP/1.0", "HTTP/1.0", nullptr, false},
      {"HTTP/1.0, keep-alive", "HTTP/1.0", "Keep-Alive", true},
  };
  for (const Case& c : cases) {
    Framing f;
    // With nullptr nothing is added, so the default is tested with the field absent and not with
    // an empty one.
    if (c.connection != nullptr) {
      ASSERT_TRUE(f.Add("Connection", c.connection)) << c.label;
    }
    EXPECT_EQ(f.KeepAlive(c.proto), c.wantKeep) << c.label;
  }
}

// The fields are joined into one string, so a single comparison covers their order, their values
// and which of them are sent. A field left out adds nothing, while one sent empty still shows as
// "User-Agent=;".
TEST(FieldsTest, RequestFieldsInOrder) {
  struct Case {
    const char* label;
    const char* userAgent;
    const char* referer;
    const char* cookie;
    bool gzip;
    std::string want;  // "Name=value;" for each field
  };
  const Case cases[] = {
      {"all four", "ua/1", "http://a/", "a=1; b=2", true,
       "User-Agent=ua/1;Referer=http://a/;Cookie=a=1; b=2;Accept-Encoding=gzip;"},
      {"none", "", "", "", false, ""},
      {"a User-Agent of blanks goes out empty", " \t", "", "", false, "User-Agent=;"},
      {"blanks around a User-Agent are kept", " ua ", "", "", false, "User-Agent= ua ;"},
      {"a Cookie alone", "", "", "a=1", false, "Cookie=a=1;"},
  };
  for (const Case& c : cases) {
    std::string got;
    // The loop keeps the returned RequestFields alive until it ends, and its begin() and end()
    // span Count items, so unused places of the array are not visited.
    for (const RequestField& f : FieldsOfRequest(c.userAgent, c.referer, c.cookie, c.gzip)) {
      got += std::string(f.Name) + "=" + std::string(f.Value) + ";";
    }
    EXPECT_EQ(got, c.want) << c.label;
  }
}

}  // namespace
}  // namespace sitegauge::http
