// A server's answer read by the client's plain HTTP/1.1 exchange: any bytes
// then the end of the stream, or bytes that then repeat without end. The
// exchange must end (never wait past the stream's end), keep at most the body
// bound, call a response complete only once its head is, and honour its
// deadline on a clock the target drives: one microsecond passes for each byte
// the reader takes, so a reader that goes on reading past the deadline, however
// fast the bytes come, is caught.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "fuzz_check.h"
#include "http/hop.h"
#include "http/plain.h"

using sitegauge::fuzz::Check;
namespace http = sitegauge::http;
using Clock = std::chrono::steady_clock;

namespace {

// The deadline: this many bytes taken. An endless answer stops being sent
// after kEndlessBytes, and the reader may go past the deadline by one read.
constexpr std::size_t kDeadlineBytes = 4 << 20;
constexpr std::size_t kEndlessBytes = 64 << 20;
constexpr std::size_t kOneRead = 1 << 20;

// What the clock reads: the bytes sent and the socket they wait on.
struct Stream {
  int ReadFd = -1;
  std::atomic<std::size_t> Sent{0};
  Clock::time_point Start;
};
Stream stream;

// Bytes are counted as sent before they are, so the count is never below
// what waits on the socket.
std::size_t taken() {
  int queued = 0;
  if (ioctl(stream.ReadFd, FIONREAD, &queued) != 0) queued = 0;
  const std::size_t sent = stream.Sent.load();
  return sent - std::min(sent, static_cast<std::size_t>(std::max(queued, 0)));
}

Clock::time_point bytesClock() { return stream.Start + std::chrono::microseconds(taken()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte chooses the method, whether the body is wanted, the body
  // bound, and whether the answer's last bytes then repeat without end; when
  // they do, the second says how many of them.
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const bool endless = (mode & 8) != 0;
  if (endless && size < 2) return 0;
  const std::size_t unit = endless ? data[1] : 0;
  const std::size_t skip = endless ? 2 : 1;
  const std::string reply(reinterpret_cast<const char*>(data) + skip, size - skip);
  if (endless && (unit == 0 || unit > reply.size())) return 0;

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  stream.ReadFd = sv[0];
  stream.Sent = 0;
  stream.Start = Clock::now();
  // The writer waits on a full socket; it ends when the reader's side goes,
  // and closes its side for writing once the answer is out.
  const int writeFd = sv[1];
  std::thread writer([&] {
    auto put = [&](std::string_view bytes) {
      while (!bytes.empty()) {
        stream.Sent += bytes.size();
        const ssize_t n = send(writeFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        stream.Sent -= bytes.size() - static_cast<std::size_t>(std::max<ssize_t>(n, 0));
        if (n > 0) {
          bytes.remove_prefix(static_cast<std::size_t>(n));
          continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          pollfd p{writeFd, POLLOUT, 0};
          if (poll(&p, 1, 1000) <= 0 || (p.revents & (POLLERR | POLLHUP)) != 0) return false;
          continue;
        }
        return false;
      }
      return true;
    };
    if (put(reply) && endless) {
      std::string again;
      const std::string_view last = std::string_view(reply).substr(reply.size() - unit);
      while (again.size() < 64 * 1024) again += last;
      while (stream.Sent.load() < kEndlessBytes && put(again)) {
      }
    }
    shutdown(writeFd, SHUT_WR);
  });

  http::Request req;
  req.Method = (mode & 1) != 0 ? http::Method::kHead : http::Method::kGet;
  if ((mode & 2) != 0) req.WantBody = [](int, const http::Headers&) { return false; };
  req.MaxBody = (mode & 4) != 0 ? 16 : 1 << 20;
  http::Hop hop;
  hop.Reset(req);
  http::ReadBuffer buffer;
  bool ran = false;
  std::function<void()> whileWaiting = [&ran] { ran = true; };
  const http::ExchangeLimits limits{
      .Deadline = stream.Start + std::chrono::microseconds(kDeadlineBytes),
      .HasDeadline = true,
      .Now = &bytesClock};
  const http::PlainOutcome out = http::Exchange(sv[0], "GET / HTTP/1.1\r\nHost: fuzz\r\n\r\n", hop,
                                                buffer, limits, whileWaiting);
  const std::size_t takenAtEnd = taken();
  shutdown(sv[0], SHUT_RDWR);
  writer.join();
  close(sv[0]);
  close(sv[1]);

  Check(takenAtEnd <= kDeadlineBytes + kOneRead, "the reader stopped at its deadline",
        std::to_string(takenAtEnd) + " bytes taken");
  if (!endless) {
    Check(out.Why != http::PlainOutcome::End::kDeadline, "the exchange ended with the stream");
  }
  Check(ran, "the hook ran once the request was out");
  Check(hop.Body.size() <= req.MaxBody, "the body is bounded", hop.Body.substr(0, 64));
  if (out.Why == http::PlainOutcome::End::kDone) {
    Check(hop.HeadersDone, "a complete exchange has a complete head");
  }
  if (out.Reusable) {
    Check(out.Why == http::PlainOutcome::End::kDone,
          "only a complete exchange keeps the connection");
  }
  return 0;
}
