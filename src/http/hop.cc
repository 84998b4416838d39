/*
 * Turns the lines and blocks of one HTTP response into a parsed head and a body that is kept,
 * decoded, drained or refused. Reset comes first for each request; OnHeaderLine then collects
 * fields until an empty line, where an interim head is dropped and a final one is judged. That
 * judgement sets Keep, Gzip and DrainLeft, which steer OnBody for each block that follows. A false
 * return stops the transfer, and Stopped then tells a fault from a body that was simply not
 * wanted.
 */
#include "http/hop.h"

#include <algorithm>
#include <optional>

#include "common/status_text.h"
#include "common/strings.h"
#include "http/messages.h"
#include "http/redirect.h"

namespace sitegauge::http {
void Hop::Reset(const Request& req) {
  // Only the address is stored, and WantBody is called through it once the head is complete, so
  // req must outlive the transfer.
  Req = &req;
  Head = req.Method == Method::kHead;
  GzipRequested = !Head;
  Status = 0;
  StatusLine.clear();
  Proto.clear();
  Fields.clear();
  HeaderBytes = 0;
  HeadersDone = false;
  Headers.Clear();
  Framing = {};
  Redirect = false;
  Keep = false;
  DrainLeft = 0;
  Gzip = false;
  Gz.Reset();
  Body = std::string();  // a large body of the last request is not kept
  MaxBody = req.MaxBody;
  CompressedRead = 0;
  BodyBytes = 0;
  Truncated = false;
  Stopped = Stop::kNone;
  StopCause.clear();
  Socket = CURL_SOCKET_BAD;
  LookupStarted = false;
  Http2 = false;
}

// "HTTP/1.1 404 Not Found" gives Proto "HTTP/1.1", Status 404 and StatusLine "404 Not Found".
bool Hop::OnStatusLine(std::string_view line) {
  const auto sp = line.find(' ');
  if (sp == std::string_view::npos) {
    Stopped = Stop::kMalformed;
    StopCause = MalformedResponse(line);
    return false;
  }
  std::string_view proto = line.substr(0, sp);
  std::string_view rest = line.substr(sp + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  const std::string_view code = rest.substr(0, rest.find(' '));
  if (code.size() != 3 || code.find_first_not_of("0123456789") != std::string_view::npos) {
    Stopped = Stop::kMalformed;
    StopCause = MalformedStatusCode(code);
    return false;
  }
  Status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  if (proto.starts_with("HTTP/2") || proto.starts_with("HTTP/3")) {
    // These have no reason phrase on the wire.
    Proto = proto.starts_with("HTTP/2") ? "HTTP/2.0" : "HTTP/3.0";
    StatusLine = std::string(code) + " " + std::string(StatusText(Status));
  } else {
    Proto = std::string(proto);
    StatusLine = std::string(rest);
  }
  return true;
}

bool Hop::OnHeadersDone() {
  // A length that is no number, or lengths that disagree, leave the end of the
  // message unknown: no response.
  for (const auto& [k, v] : Fields) {
    if (!Framing.Add(k, v)) {
      Stopped = Stop::kMalformed;
      StopCause = Framing.Error();
      return false;
    }
  }
  HeadersDone = true;
  Headers.Reserve(Fields.size());
  // The strings are moved out here, so Framing has to read the fields before this, and IsRedirect
  // has to come after it, when Headers is filled.
  for (auto& [k, v] : Fields) Headers.Add(std::move(k), std::move(v));
  Fields.clear();
  Redirect = IsRedirect(Status, Headers);

  const std::optional<std::uint64_t> length = Framing.Length();
  // A HEAD answer, 204 and 304 carry no body even when Content-Length names a size.
  const bool noBody = Head || Status == 204 || Status == 304 || (length && *length == 0);

  if (!Redirect) {
    // The length was read above, before Content-Length is removed. That field counts compressed
    // bytes and would not match the decoded Body.
    if (GzipRequested && EqualsIgnoreAsciiCase(Headers.Get("Content-Encoding"), "gzip")) {
      Gzip = true;
      Headers.Remove("Content-Encoding");
      Headers.Remove("Content-Length");
    }
    Keep = !Req->WantBody || Req->WantBody(Status, Headers);
    if (Status == 101) {  // what follows is another protocol, never a body
      Stopped = Stop::kSkipBody;
      return false;
    }
    if (Keep) {
      if (length && !Gzip) {
        // The announced length is only a claim, so at most 1 MiB is reserved ahead: 5,000,000,000
        // with a MaxBody of 10 MiB reserves 1 MiB, and Body grows as bytes arrive.
        Body.reserve(std::min({static_cast<std::size_t>(*length), MaxBody, std::size_t{1} << 20}));
      }
      return true;
    }
  }
  if (noBody) return true;
  const bool h2 = Proto == "HTTP/2.0" || Proto == "HTTP/3.0";
  const bool chunked = Framing.Coded() && Framing.Chunked();
  // An HTTP/2 stream is reset cheaply; an HTTP/1 connection survives only a
  // body read to its end, worth doing when that end is near.
  if ((length && *length <= kDrainLimit) || (!length && chunked && !h2)) {
    DrainLeft = kDrainLimit;
    return true;
  }
  Stopped = Stop::kSkipBody;
  return false;
}

bool Hop::OnHeaderLine(std::string_view line) {
  if (HeadersDone) return true;  // trailers
  // Only Reset sets this back to zero, so interim heads count towards the same bound as the final
  // one.
  HeaderBytes += line.size();
  if (HeaderBytes > kMaxHeaderBytes) {
    Stopped = Stop::kHeadersTooLarge;
    StopCause = HeadersTooLarge(kMaxHeaderBytes);
    return false;
  }
  line = WithoutLineEnd(line);
  if (Status == 0) {
    if (line.empty()) return true;
    return OnStatusLine(line);
  }
  if (line.empty()) {
    // An interim response: the real one follows. 101 ends the exchange, so
    // it is the response.
    if (Status >= 100 && Status < 200 && Status != 101) {
      // Status 0 makes the next non-empty line be read as a status line; clearing Fields keeps the
      // interim fields out of the final head.
      Status = 0;
      Fields.clear();
      return true;
    }
    return OnHeadersDone();
  }
  // A line that starts with a blank continues the field before it: "a" followed by "  b" becomes
  // "a b".
  if ((line.front() == ' ' || line.front() == '\t') && !Fields.empty()) {
    const std::string_view more = TrimOws(line);
    if (!more.empty()) {
      auto& value = Fields.back().second;
      if (!value.empty()) value += ' ';
      value += more;
    }
    return true;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return true;
  Fields.emplace_back(std::string(TrimOws(line.substr(0, colon))),
                      std::string(TrimOws(line.substr(colon + 1))));
  return true;
}

bool Hop::Append(const char* data, std::size_t n) {
  // Body never grows past MaxBody here, so this cannot wrap. With MaxBody 10 and 8 bytes held, 2
  // more fit without truncation; of 3 more, 2 are kept and Truncated is set.
  const std::size_t room = MaxBody - Body.size();
  if (n > room) {
    Body.append(data, room);
    Truncated = true;
    Stopped = Stop::kTruncated;
    return false;
  }
  Body.append(data, n);
  return true;
}

bool Hop::OnBody(const char* data, std::size_t n) {
  if (!HeadersDone) return true;
  BodyBytes += n;
  if (!Keep) {
    if (n > DrainLeft) {
      Stopped = Stop::kSkipBody;
      return false;
    }
    DrainLeft -= n;
    return true;
  }
  if (!Gzip) return Append(data, n);
  const std::size_t take = std::min(n, MaxBody - CompressedRead);
  CompressedRead += take;
  std::string error;
  const bool ok =
      Gz.Feed(data, take, error, [&](const char* p, std::size_t k) { return Append(p, k); });
  if (!ok) {
    Stopped = Stop::kBodyError;
    StopCause = error;
    return false;
  }
  if (take < n && Stopped == Stop::kNone) {
    Truncated = true;
    Stopped = Stop::kTruncated;
  }
  // Append may have reached the limit inside Feed; its stop shows here through Stopped.
  return Stopped == Stop::kNone;
}

}  // namespace sitegauge::http
