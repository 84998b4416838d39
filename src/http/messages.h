// The words of the client: every message a failed fetch can carry
// (`Get "URL": cause`), so that their wording is read and changed in one
// place. Pure functions, safe from any thread.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "http/types.h"

namespace sitegauge::http {

// A fetch's failure: `Get "URL": cause` (`Head ...` for HEAD), the URL quoted.
[[nodiscard]] Error FetchFailure(Method method, std::string_view url, std::string_view cause);

// Causes of a fetch that ran out of time or was stopped.
inline constexpr std::string_view kAwaitingHeaders =
    "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";
inline constexpr std::string_view kReadingBody =
    "context deadline exceeded (Client.Timeout or context cancellation while reading body)";
inline constexpr std::string_view kCanceled = "context canceled";
inline constexpr std::string_view kTlsHandshakeTimeout = "net/http: TLS handshake timeout";
// Causes of a TLS handshake with a server that offers no protocol version
// we accept: TLS 1.2 or later (RFC 8996 retires TLS 1.0 and 1.1).
inline constexpr std::string_view kTlsTooOld =
    "tls: the server offers no protocol version from TLS 1.2 on (TLS 1.0 and 1.1 are refused)";
inline constexpr std::string_view kTlsClosedInHandshake =
    "tls: the server closed the connection during the handshake (a server that offers only TLS "
    "1.0 or 1.1 does this; they are refused)";

// Added to the cause of a request that failed because its host, which had
// answered earlier in the run, stayed away through the whole back-off.
inline constexpr std::string_view kStoppedAnswering =
    " (the host stopped answering during the run)";

// Causes of a request that is never sent.
[[nodiscard]] std::string UnsupportedScheme(std::string_view scheme);
inline constexpr std::string_view kBadUserAgent =
    "net/http: invalid header field value for \"User-Agent\"";
inline constexpr std::string_view kNoHost = "http: no Host in request URL";
inline constexpr std::string_view kNoHandle = "cannot set up a libcurl handle";
[[nodiscard]] std::string BadInternationalHost(std::string_view name, std::string_view why);
inline constexpr std::string_view kProxyInCgi =
    "refusing to use HTTP_PROXY value in CGI environment (REQUEST_METHOD is set)";

// Causes of a response that is not one.
inline constexpr std::string_view kNoResponse = "no response";
inline constexpr std::string_view kUnexpectedEof = "unexpected EOF";
[[nodiscard]] std::string MalformedResponse(std::string_view statusLine);
[[nodiscard]] std::string MalformedStatusCode(std::string_view code);
[[nodiscard]] std::string ConflictingLengths(std::string_view first, std::string_view second);
[[nodiscard]] std::string HeadersTooLarge(std::size_t limit);
[[nodiscard]] std::string MalformedHeaderLine(std::string_view line);
[[nodiscard]] std::string BadContentLength(std::string_view value);
inline constexpr std::string_view kMalformedChunked = "malformed chunked encoding";
// The client ended an HTTP/2 connection on a connection error of the
// server's (RFC 9113 section 5.4.1), before any answer came.
inline constexpr std::string_view kHttp2ConnectionError =
    "http2: connection ended by the client: the server broke the HTTP/2 protocol (e.g. a "
    "PUSH_PROMISE while push is disabled)";

// The cause of a body cut off before its end: what ended it, and how far
// it had come (of how much, when its length was given).
[[nodiscard]] std::string CutBody(std::string_view cause, std::size_t read,
                                  std::optional<std::uint64_t> expected);

// Causes of a redirect that is not followed.
[[nodiscard]] std::string BadLocation(std::string_view location, std::string_view why);
[[nodiscard]] std::string TooManyRedirects(int redirects);

// What is known of a transfer that libcurl ended with an error of its own.
struct TransferFailure {
  CURLcode Code = CURLE_OK;
  std::string Detail;    // libcurl's error text
  long OsErrno = 0;      // 0 when none
  std::string Host;      // the URL's host in its wire form
  std::string HostPort;  // Host and the port, the scheme's default when none is written
  std::string Peer;      // the address connected to, "" when unknown
  bool ViaProxy = false;
  bool Http2 = false;   // the connection chose HTTP/2
  std::string CaStore;  // where certificates were verified from
};

// Where certificates were verified from, for a certificate failure's cause:
// the bundle file and the hashed directories, each from its variable
// (SSL_CERT_FILE, SSL_CERT_DIR) or the system's.
[[nodiscard]] std::string TrustedRoots(bool fileFromVar, std::string_view file, bool dirFromVar,
                                       std::string_view dir);

// The cause a TransferFailure is reported with.
[[nodiscard]] std::string TransferCause(const TransferFailure& f);

}  // namespace sitegauge::http
