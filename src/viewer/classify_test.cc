/*
 * Checks how a status code and a failure text become a class, a kind and a short cause, going only
 * through the functions that classify.h declares. Two of the tests are tables of inputs with the
 * expected result, and a failing row prints its own input. Failure texts are given whole, with
 * request and URL, so a row with status 0 also exercises the cutting done by CauseOf before the
 * known causes are searched.
 */
#include "viewer/classify.h"

#include <gtest/gtest.h>

#include <string>

namespace sitegauge::viewer {
namespace {

TEST(ClassifyTest, ByStatusAndByTheToolsFailureTexts) {
  struct Row {
    std::int64_t Status;
    std::string Error;
    Trouble Want;
    std::string Kind;  // for a failure without a response
  };
  // Several rows hold on the order and the exact case of the known causes. The text with both
  // "connection refused" and "the host stopped answering during the run" is unverified because the
  // second is tried first. "TLS handshake timeout" counts as timed out, since "timeout" is found
  // and "tls:" in small letters is not.
  const Row rows[] = {
      {404, "", Trouble::kBroken, ""},
      {410, "", Trouble::kBroken, ""},
      {400, "", Trouble::kBroken, ""},
      {500, "", Trouble::kBroken, ""},
      {401, "", Trouble::kRefused, ""},
      {403, "", Trouble::kRefused, ""},
      {429, "", Trouble::kRefused, ""},
      {503, "", Trouble::kRefused, ""},
      {999, "", Trouble::kRefused, ""},
      {408, "", Trouble::kUnverified, ""},
      {502, "", Trouble::kUnverified, ""},
      {504, "", Trouble::kUnverified, ""},
      {103, "", Trouble::kUnverified, ""},
      {0, "Get \"https://x.example/\": dial tcp: lookup x.example: no such host", Trouble::kBroken,
       "no such host"},
      {0, "Head \"https://x/\": dial tcp 127.0.0.1:9: connect: connection refused",
       Trouble::kBroken, "connection refused"},
      {0,
       "Get \"https://x/\": dial tcp 127.0.0.1:9: connect: connection refused (the host stopped "
       "answering during the run)",
       Trouble::kUnverified, "host stopped answering"},
      {0, "Get \"ftp://x/\": unsupported protocol scheme \"ftp\"", Trouble::kBroken,
       "unsupported scheme"},
      {0, "Get \"https://x/\": stopped after 10 redirects", Trouble::kBroken, "too many redirects"},
      {0, "Get \"https://x/\": dial tcp 10.0.0.1:443: i/o timeout", Trouble::kUnverified,
       "timed out"},
      {0,
       "Get \"https://x/\": context deadline exceeded (Client.Timeout exceeded while awaiting "
       "headers)",
       Trouble::kUnverified, "timed out"},
      {0, "Get \"https://x/\": net/http: TLS handshake timeout", Trouble::kUnverified, "timed out"},
      {0,
       "Get \"https://x/\": tls: failed to verify certificate: x509: certificate signed by "
       "unknown authority (system file \"/etc/ssl/certs/ca-certificates.crt\")",
       Trouble::kUnverified, "TLS"},
      {0, "Get \"https://x/\": read tcp 1.2.3.4:443: connection reset by peer",
       Trouble::kUnverified, "connection reset"},
      {0, "Get \"https://x/\": EOF", Trouble::kUnverified, "connection closed early"},
      {0, "Get \"https://x/\": something new", Trouble::kUnverified, "something new"},
      {0, "", Trouble::kUnverified, "no response"},
      // The URL is the site's text: a cause-like word in it decides nothing.
      {0, "Get \"https://x/no such host\\\": connection refused\": EOF", Trouble::kUnverified,
       "connection closed early"},
  };
  for (const Row& row : rows) {
    // Compared by key, so that a mismatch prints words such as "broken" and "refused".
    EXPECT_EQ(TroubleKey(Classify(row.Status, row.Error)), TroubleKey(row.Want))
        << row.Status << " " << row.Error;
    // CauseKind looks at the text alone, so it is checked only where no response came and the text
    // decides.
    if (row.Status == 0) {
      EXPECT_EQ(CauseKind(row.Error), row.Kind) << row.Error;
    }
  }
}

TEST(ClassifyTest, ShortCausesLeaveTheRequestOut) {
  struct Row {
    std::int64_t Status;
    std::string Error;
    std::string Want;
  };
  // The last three rows give an empty text for different reasons: 599 is within 100 to 999 but has
  // no reason phrase, while -1 and 100000 are outside that range and are turned away before the
  // cast to int.
  const Row rows[] = {
      {0,
       "Get \"https://docs.example/a\": dial tcp: lookup docs.example on 127.0.0.53:53: no such "
       "host",
       "no such host"},
      {0, "Head \"https://x/\": dial tcp 127.0.0.1:9: connect: connection refused",
       "connection refused"},
      {0, "Get \"https://x/\": something new", "something new"},
      {0, "", "no response"},
      {404, "", "Not Found"},
      {503, "", "Service Unavailable"},
      {599, "", ""},
      {-1, "", ""},
      {100000, "", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ShortCause(row.Status, row.Error), row.Want) << row.Status << " " << row.Error;
  }
}

TEST(ClassifyTest, KeysNameTheClasses) {
  // Every class must come back from its own key, so two classes can't share one.
  for (const Trouble t : kTroubles) EXPECT_EQ(TroubleFromKey(TroubleKey(t)), t);
  // Keys are matched with their case: "Broken" is what TroubleName gives, not a key.
  EXPECT_EQ(TroubleFromKey("Broken"), std::nullopt);
  EXPECT_EQ(CauseOf("Get \"https://x/\": EOF"), "EOF");
  EXPECT_EQ(CauseOf("no quote at all"), "no quote at all");
}

}  // namespace
}  // namespace sitegauge::viewer
