/*
 * Builds the text of a failed fetch in two layers. A cause is made first, either by one of the
 * small builders or by TransferCause, which maps a libcurl code and its details to a phrase.
 * FetchFailure then puts the method and the quoted URL in front of it. No state is shared, so the
 * order matters only in that the cause must exist before it is wrapped.
 */
#include "http/messages.h"

#include <cstring>

#include "common/quote.h"
#include "common/strings.h"

namespace sitegauge::http {

Error FetchFailure(Method method, std::string_view url, std::string_view cause) {
  // Every method other than kHead reads as "Get".
  std::string m = method == Method::kHead ? "Head " : "Get ";
  m += Quote(url);
  m += ": ";
  m += cause;
  return Error{std::move(m)};
}

std::string UnsupportedScheme(std::string_view scheme) {
  return "unsupported protocol scheme " + Quote(scheme);
}

std::string BadInternationalHost(std::string_view name, std::string_view why) {
  return "invalid international host name " + Quote(name) + ": " + std::string(why);
}

std::string MalformedResponse(std::string_view statusLine) {
  return "malformed HTTP response " + Quote(statusLine);
}

std::string MalformedStatusCode(std::string_view code) {
  return "malformed HTTP status code " + Quote(code);
}

std::string ConflictingLengths(std::string_view first, std::string_view second) {
  return "http: message cannot contain multiple Content-Length headers; got " + Quote(first) +
         " and " + Quote(second);
}

std::string HeadersTooLarge(std::size_t limit) {
  return "net/http: server response headers exceeded " + std::to_string(limit) + " bytes; aborted";
}

std::string MalformedHeaderLine(std::string_view line) {
  // The line goes in unquoted; checkFieldLine in plain.cc strips its line end before passing it.
  return "malformed MIME header line: " + std::string(line);
}

std::string BadContentLength(std::string_view value) {
  return "bad Content-Length " + Quote(value);
}

std::string CutBody(std::string_view cause, std::size_t read,
                    std::optional<std::uint64_t> expected) {
  std::string text(cause);
  text += " (the body was cut off after ";
  text += std::to_string(read);
  // Tests whether a length was given, not its value, so a given 0 still prints "of 0". With cause
  // "unexpected EOF", 10 read and 20 expected: "unexpected EOF (the body was cut off after 10 of
  // 20 bytes)"; without a length, "after 10 bytes".
  if (expected) {
    text += " of ";
    text += std::to_string(*expected);
  }
  text += " bytes)";
  return text;
}

std::string BadLocation(std::string_view location, std::string_view why) {
  return "failed to parse Location header " + Quote(location) + ": " + std::string(why);
}

std::string TooManyRedirects(int redirects) {
  return "stopped after " + std::to_string(redirects) + " redirects";
}

namespace {

// strerror's text as a cause reads it: "connection refused".
std::string errnoText(long err) {
  const char* d = strerrordesc_np(static_cast<int>(err));
  // The description is null for a number the C library does not know, and the number itself is
  // then shown, as in "errno 9999".
  std::string s = d != nullptr ? d : "errno " + std::to_string(err);
  if (!s.empty()) s[0] = AsciiLower(s[0]);
  return s;
}

}  // namespace

std::string TrustedRoots(bool fileFromVar, std::string_view file, bool dirFromVar,
                         std::string_view dir) {
  // With the file "/a.pem" from its variable and an empty system directory, the result is: trusted
  // roots: SSL_CERT_FILE "/a.pem", system directory (none).
  auto describe = [](bool fromVar, const char* var, const char* what, std::string_view path) {
    if (fromVar) return std::string(var) + " " + Quote(path);
    return std::string("system ") + what + " " + (path.empty() ? "(none)" : Quote(path));
  };
  return "trusted roots: " + describe(fileFromVar, "SSL_CERT_FILE", "file", file) + ", " +
         describe(dirFromVar, "SSL_CERT_DIR", "directory", dir);
}

std::string TransferCause(const TransferFailure& f) {
  const std::string prefix = f.ViaProxy ? "proxyconnect tcp: " : "";
  switch (f.Code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "dial tcp: lookup " + f.Host + ": no such host";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return prefix + f.Detail;
    case CURLE_COULDNT_CONNECT: {
      // Names the address tried when it is known, else the URL's host and port. For "a:80" and
      // ECONNREFUSED the cause is "dial tcp a:80: connect: connection refused".
      const std::string& addr = f.Peer.empty() ? f.HostPort : f.Peer;
      if (f.OsErrno != 0) return prefix + "dial tcp " + addr + ": connect: " + errnoText(f.OsErrno);
      return prefix + "dial tcp " + addr + ": " + f.Detail;
    }
    case CURLE_OPERATION_TIMEDOUT:
      return prefix + "dial tcp " + f.HostPort + ": i/o timeout";
    case CURLE_GOT_NOTHING:
      // Over HTTP/2, libcurl ends a transfer with nothing only once nghttp2
      // has ended the session itself; a server's close or GOAWAY ends it
      // with other codes.
      if (f.Http2) return std::string(kHttp2ConnectionError);
      return "EOF";
    case CURLE_PARTIAL_FILE:
      return std::string(kUnexpectedEof);
    case CURLE_PEER_FAILED_VERIFICATION:
      return "tls: failed to verify certificate: " + f.Detail + " (" + f.CaStore + ")";
    case CURLE_SSL_CACERT_BADFILE:
      return "tls: " + f.Detail + " (" + f.CaStore + ")";
    case CURLE_SSL_CONNECT_ERROR:
      // OpenSSL's words when the server answered with an older version, or
      // refused the handshake for the versions offered.
      // OpenSSL's word for a connection that ended under the handshake
      // with no alert (a close or a reset: libcurl keeps neither errno).
      if (f.Detail.find("SSL_ERROR_SYSCALL") != std::string::npos) {
        // Tested before the version texts, and libcurl's detail is left out here, while the
        // kTlsTooOld cause below keeps it.
        return std::string(kTlsClosedInHandshake);
      }
      if (f.Detail.find("unsupported protocol") != std::string::npos ||
          f.Detail.find("alert protocol version") != std::string::npos) {
        return std::string(kTlsTooOld) + ": " + f.Detail;
      }
      return f.Detail;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      if (f.OsErrno != 0) {
        // Both codes share this branch, so the code picks the verb: ECONNRESET on a receive from
        // "a:80" gives "read tcp a:80: connection reset by peer".
        return std::string(f.Code == CURLE_RECV_ERROR ? "read" : "write") + " tcp " + f.HostPort +
               ": " + errnoText(f.OsErrno);
      }
      return f.Detail;
    default:
      return f.Detail;
  }
}

}  // namespace sitegauge::http
