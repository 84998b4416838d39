// One request of a fetch as it arrives, from libcurl's callbacks or from the
// plain exchange (plain.h): the response head parsed line by line, the
// decision about the body, and the body kept (gzip decoded, bounded) or
// drained. Used by one Session's thread only.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/inflater.h"
#include "http/fields.h"
#include "http/types.h"

namespace sitegauge::http {

// A body closed unread is drained up to this size so its connection can be
// reused; a larger one is aborted.
inline constexpr std::size_t kDrainLimit = 64 * 1024;
// Bounds what a hostile server can make us hold for one response's head
// (below libcurl's own bound of 300 KB, so that the cause is always ours).
inline constexpr std::size_t kMaxHeaderBytes = 256 << 10;
// libcurl's own bound on an HTTP/2 header block, which it holds whole before
// handing any line on, so that over HTTP/2 it is the bound that counts.
inline constexpr std::size_t kMaxHttp2HeaderBytes = 128 << 10;

// What one request (one hop of a fetch) produced.
struct Hop {
  // Set before the transfer.
  const Request* Req = nullptr;
  bool Head = false;
  bool GzipRequested = false;
  // The Cookie field's value, "" for none: set by the fetch before each of
  // its requests, from the cookies its earlier answers set. Reset leaves it.
  std::string Cookie;

  // The response head as it arrives.
  int Status = 0;
  std::string StatusLine;  // after the protocol: "404 Not Found"
  std::string Proto;
  std::vector<std::pair<std::string, std::string>> Fields;
  std::size_t HeaderBytes = 0;
  bool HeadersDone = false;
  http::Headers Headers;
  // What the final head's fields say of the body and the connection.
  http::Framing Framing;
  bool Redirect = false;

  // The body.
  bool Keep = false;  // false: drained up to DrainLeft bytes, then aborted
  std::size_t DrainLeft = 0;
  bool Gzip = false;
  Inflater Gz;
  std::string Body;
  std::size_t MaxBody = 0;
  // Bytes of a compressed body read, bounded by MaxBody as well: one that
  // decodes to little or nothing is not read without end.
  std::size_t CompressedRead = 0;
  // Bytes of the body as they came over the wire, kept or drained: what a
  // body cut off had reached.
  std::size_t BodyBytes = 0;
  bool Truncated = false;

  // The socket of a connection opened for this request, to tell when TCP is
  // up and the TLS handshake begins; -1 on a reused connection.
  curl_socket_t Socket = CURL_SOCKET_BAD;
  // A name lookup began (none for a reused connection or a cached name); it
  // has not finished while no socket is open.
  bool LookupStarted = false;
  // The connection the request is sent on, new or reused, chose HTTP/2 in
  // its TLS handshake.
  bool Http2 = false;

  // Why a callback stopped the transfer; the transfer's error is then ours.
  enum class Stop { kNone, kHeadersTooLarge, kMalformed, kSkipBody, kTruncated, kBodyError };
  Stop Stopped = Stop::kNone;
  std::string StopCause;

  // Ready for a new request.
  void Reset(const Request& req);

  // libcurl's header and write callbacks, one line or one block at a time.
  // False stops the transfer, with the reason in Stopped.
  bool OnHeaderLine(std::string_view line);
  bool OnBody(const char* data, std::size_t n);

 private:
  bool OnStatusLine(std::string_view line);
  // The final response's head is complete: decide what becomes of the body.
  bool OnHeadersDone();
  // Appends decoded body bytes, up to MaxBody.
  bool Append(const char* data, std::size_t n);
};

}  // namespace sitegauge::http
