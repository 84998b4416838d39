#include "http/plain.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "http/fields.h"
#include "http/messages.h"

namespace sitegauge::http {
namespace {

using Clock = std::chrono::steady_clock;

// A chunk-size line longer than this is no chunk-size line.
constexpr std::size_t kMaxChunkLine = 4096;

class Exchanger {
 public:
  Exchanger(int fd, Hop& hop, ReadBuffer& buf, const ExchangeLimits& limits)
      : fd_(fd), hop_(hop), buf_(buf), limits_(limits) {}

  PlainOutcome Run(std::string_view request, std::function<void()>& whileWaiting) {
    if (!send(request)) {
      out_.NoResponseBegun = true;
      return out_;
    }
    if (whileWaiting) std::exchange(whileWaiting, nullptr)();
    if (readHead()) readBody();
    out_.NoResponseBegun = !anyRead_ || garbled_;
    return out_;
  }

 private:
  enum class Wait { kReady, kDeadline, kStopped, kError };

  // Whether the exchange may go on: no stop requested, the deadline not
  // passed. Asked before every read and every wait, so that no run of reads,
  // however quickly they are answered, outlasts the limits. No system call.
  Wait limitsLeft() const {
    if (limits_.Stop.stop_requested()) return Wait::kStopped;
    if (limits_.HasDeadline && limits_.Now() >= limits_.Deadline) return Wait::kDeadline;
    return Wait::kReady;
  }

  // Waits until the socket is ready for events, the deadline passes or a stop
  // is signalled.
  Wait waitFor(short events) {
    const int wakeFd = limits_.WakeFd;
    for (;;) {
      int timeout = -1;
      if (limits_.HasDeadline) {
        const Clock::time_point now = limits_.Now();
        if (now >= limits_.Deadline) return Wait::kDeadline;
        timeout = static_cast<int>(std::min<std::int64_t>(
            std::chrono::ceil<std::chrono::milliseconds>(limits_.Deadline - now).count(), 1 << 30));
      }
      pollfd fds[2] = {{fd_, events, 0}, {wakeFd, POLLIN, 0}};
      const int n = poll(fds, wakeFd >= 0 ? 2 : 1, timeout);
      if (n < 0) {
        if (errno == EINTR) continue;
        out_.OsErrno = errno;
        return Wait::kError;
      }
      if (n == 0) continue;  // the deadline is checked again
      if (wakeFd >= 0 && (fds[1].revents & POLLIN) != 0) return Wait::kStopped;
      // An error or hang-up shows in the read or write that follows.
      if (fds[0].revents != 0) return Wait::kReady;
    }
  }

  bool end(Wait w, CURLcode code) {
    switch (w) {
      case Wait::kDeadline:
        out_.Why = PlainOutcome::End::kDeadline;
        break;
      case Wait::kStopped:
        out_.Why = PlainOutcome::End::kStopped;
        break;
      case Wait::kError:
      case Wait::kReady:
        return fail(code);
    }
    out_.Reusable = false;
    return false;
  }

  bool fail(CURLcode code) {
    out_.Why = PlainOutcome::End::kFailed;
    out_.Code = code;
    out_.Reusable = false;
    return false;
  }

  // The Hop stopped the exchange; its Stopped and StopCause say why.
  bool stoppedByHop() { return fail(CURLE_WRITE_ERROR); }

  bool stopWith(Hop::Stop why, std::string cause) {
    hop_.Stopped = why;
    hop_.StopCause = std::move(cause);
    return stoppedByHop();
  }

  void done(bool reusable) {
    out_.Why = PlainOutcome::End::kDone;
    out_.Code = CURLE_OK;
    out_.Reusable = reusable && buf_.Data().empty();
  }

  bool send(std::string_view data) {
    while (!data.empty()) {
      if (const Wait w = limitsLeft(); w != Wait::kReady) return end(w, CURLE_SEND_ERROR);
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        const Wait w = waitFor(POLLOUT);
        if (w != Wait::kReady) return end(w, CURLE_SEND_ERROR);
        continue;
      }
      out_.OsErrno = errno;
      return fail(CURLE_SEND_ERROR);
    }
    return true;
  }

  // Reads more bytes into the buffer. False at the end of the stream (eof_)
  // or when the exchange has ended otherwise (out_ says how).
  bool fill() {
    std::size_t room = 0;
    char* p = buf_.Space(room);
    // Right after a request the answer is not there yet: wait before reading
    // rather than read in vain. After a read that filled the buffer, more is
    // likely waiting.
    bool wait = !lastReadFull_;
    for (;;) {
      if (const Wait w = limitsLeft(); w != Wait::kReady) return end(w, CURLE_RECV_ERROR);
      if (wait) {
        const Wait w = waitFor(POLLIN);
        if (w != Wait::kReady) return end(w, CURLE_RECV_ERROR);
      }
      const ssize_t n = ::recv(fd_, p, room, 0);
      if (n > 0) {
        buf_.Filled(static_cast<std::size_t>(n));
        anyRead_ = true;
        lastReadFull_ = static_cast<std::size_t>(n) == room;
        return true;
      }
      if (n == 0) {
        eof_ = true;
        return false;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        wait = true;
        continue;
      }
      out_.OsErrno = errno;
      return fail(CURLE_RECV_ERROR);
    }
  }

  // A line of the head that is neither a field nor a continuation ends the
  // exchange (libcurl passes such lines by; here they are refused).
  bool checkFieldLine(std::string_view line) {
    const std::string_view text = WithoutLineEnd(line);
    const bool continued = !text.empty() && (text.front() == ' ' || text.front() == '\t');
    if (!text.empty() && !continued && text.find(':') == std::string_view::npos) {
      return stopWith(Hop::Stop::kMalformed, MalformedHeaderLine(text));
    }
    return true;
  }

  // Reads response heads (interim ones skipped by the Hop) until the final
  // one is complete.
  bool readHead() {
    std::size_t scanned = 0;  // bytes of the buffer known to hold no line end
    bool statusNext = true;
    for (;;) {
      const std::string_view data = buf_.Data();
      const std::size_t nl = data.find('\n', scanned);
      if (nl == std::string_view::npos) {
        if (data.size() > kMaxHeaderBytes) {
          return stopWith(Hop::Stop::kHeadersTooLarge, HeadersTooLarge(kMaxHeaderBytes));
        }
        scanned = data.size();
        if (fill()) continue;
        // Bytes that end before they make a status line are no answer.
        if (statusNext && !headSeen_) garbled_ = true;
        if (!eof_) return false;
        return fail(anyRead_ ? CURLE_PARTIAL_FILE : CURLE_GOT_NOTHING);
      }
      const std::string_view line = data.substr(0, nl + 1);
      scanned = 0;
      if (statusNext) {
        const std::string_view text = WithoutLineEnd(line);
        if (text.empty()) {
          // Blank lines before a status line count toward the head's bound.
          const bool ok = hop_.OnHeaderLine(line);
          buf_.Consume(line.size());
          if (!ok) return stoppedByHop();
          continue;
        }
        if (!text.starts_with("HTTP/")) {
          garbled_ = hop_.Status == 0 && !headSeen_;
          return stopWith(Hop::Stop::kMalformed, MalformedResponse(text));
        }
        headSeen_ = true;
        statusNext = false;
      } else if (!checkFieldLine(line)) {
        return false;
      }
      const bool blank = WithoutLineEnd(line).empty();
      const bool ok = hop_.OnHeaderLine(line);
      buf_.Consume(line.size());
      if (!ok) return stoppedByHop();
      if (blank) {
        if (hop_.HeadersDone) return true;
        statusNext = true;  // an interim response; the final one follows
      }
    }
  }

  void readBody() {
    const int status = hop_.Status;
    const Framing& framing = hop_.Framing;
    const bool keepAlive = framing.KeepAlive(hop_.Proto);
    if (hop_.Head || status == 204 || status == 304 || (status >= 100 && status < 200)) {
      done(keepAlive);
      return;
    }
    if (framing.Coded()) {
      // A coding other than chunked last leaves the end to the connection's close.
      if (framing.Chunked()) {
        readChunked(keepAlive && !framing.Ambiguous());
      } else {
        readToClose();
      }
      return;
    }
    if (const std::optional<std::uint64_t> length = framing.Length()) {
      readLength(static_cast<std::size_t>(*length), keepAlive);
      return;
    }
    readToClose();
  }

  // Hands the body bytes to the Hop. False when it stops the exchange.
  bool deliver(std::size_t n) {
    const bool ok = hop_.OnBody(buf_.Data().data(), n);
    buf_.Consume(n);
    return ok || stoppedByHop();
  }

  // Hands the next n bytes of the stream to the Hop, reading as needed.
  // False when the exchange has ended before they were all delivered.
  bool deliverExactly(std::size_t n) {
    while (n > 0) {
      if (buf_.Data().empty()) {
        if (fill()) continue;
        if (eof_) fail(CURLE_PARTIAL_FILE);
        return false;
      }
      const std::size_t k = std::min(n, buf_.Data().size());
      if (!deliver(k)) return false;
      n -= k;
    }
    return true;
  }

  void readLength(std::size_t length, bool keepAlive) {
    if (deliverExactly(length)) done(keepAlive);
  }

  void readToClose() {
    for (;;) {
      if (!buf_.Data().empty() && !deliver(buf_.Data().size())) return;
      if (fill()) continue;
      if (eof_) done(false);
      return;
    }
  }

  // The next line of a chunked body, without its line end; nullopt when the
  // exchange has ended (out_ says how).
  std::optional<std::string_view> chunkLine(std::size_t limit) {
    std::size_t scanned = 0;
    for (;;) {
      const std::string_view data = buf_.Data();
      const std::size_t nl = data.find('\n', scanned);
      if (nl != std::string_view::npos) {
        const std::string_view line = WithoutLineEnd(data.substr(0, nl + 1));
        buf_.Consume(nl + 1);
        return line;
      }
      if (data.size() > limit) {
        stopWith(Hop::Stop::kBodyError, std::string(kMalformedChunked));
        return std::nullopt;
      }
      scanned = data.size();
      if (fill()) continue;
      if (eof_) fail(CURLE_PARTIAL_FILE);
      return std::nullopt;
    }
  }

  void readChunked(bool keepAlive) {
    for (;;) {
      const std::optional<std::string_view> sizeLine = chunkLine(kMaxChunkLine);
      if (!sizeLine) return;
      const ChunkSize chunk = ReadChunkSize(*sizeLine);
      const std::string_view rest = TrimOws(sizeLine->substr(chunk.Digits));
      if (!chunk.Size || !(rest.empty() || rest.front() == ';')) {
        stopWith(Hop::Stop::kBodyError, std::string(kMalformedChunked));
        return;
      }
      const std::uint64_t size = *chunk.Size;
      if (size == 0) break;
      if (!deliverExactly(static_cast<std::size_t>(size))) return;
      const std::optional<std::string_view> end = chunkLine(kMaxChunkLine);
      if (!end) return;
      if (!end->empty()) {
        stopWith(Hop::Stop::kBodyError, std::string(kMalformedChunked));
        return;
      }
    }
    // Trailers, read and dropped, up to the blank line.
    std::size_t trailerBytes = 0;
    for (;;) {
      const std::optional<std::string_view> line = chunkLine(kMaxHeaderBytes);
      if (!line) return;
      if (line->empty()) break;
      trailerBytes += line->size();
      if (trailerBytes > kMaxHeaderBytes) {
        stopWith(Hop::Stop::kBodyError, HeadersTooLarge(kMaxHeaderBytes));
        return;
      }
    }
    done(keepAlive);
  }

  const int fd_;
  Hop& hop_;
  ReadBuffer& buf_;
  const ExchangeLimits& limits_;

  PlainOutcome out_;
  bool anyRead_ = false;
  bool eof_ = false;
  bool lastReadFull_ = false;
  // A status line was read (an interim response's counts); garbled_: the
  // first line was none.
  bool headSeen_ = false;
  bool garbled_ = false;
};

}  // namespace

ReadBuffer::ReadBuffer() : buf_(std::make_unique<char[]>(kSize)), size_(kSize) {}

char* ReadBuffer::Space(std::size_t& room) {
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (end_ == size_ && begin_ > 0) {
    std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == size_) {
    // A head line or chunk line longer than the buffer: grow, within the
    // bounds the readers keep.
    auto bigger = std::make_unique<char[]>(2 * size_);
    std::memcpy(bigger.get(), buf_.get(), end_);
    buf_ = std::move(bigger);
    size_ *= 2;
  }
  room = size_ - end_;
  return buf_.get() + end_;
}

PlainOutcome Exchange(int fd, std::string_view request, Hop& hop, ReadBuffer& buf,
                      const ExchangeLimits& limits, std::function<void()>& whileWaiting) {
  buf.Clear();
  return Exchanger(fd, hop, buf, limits).Run(request, whileWaiting);
}

bool IdleConnectionClean(int fd) {
  char byte = 0;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace sitegauge::http
