// A server's answer, any bytes then the end of the stream, read by the
// client's plain HTTP/1.1 exchange: it must end (never wait past the stream's
// end), keep at most the body bound, and call a response complete only once
// its head is.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "fuzz_check.h"
#include "http/hop.h"
#include "http/plain.h"

using sitegauge::fuzz::Check;
namespace http = sitegauge::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte chooses the method and whether the body is wanted.
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  // Written whole before the exchange, then closed for writing: the reader sees
  // every byte and then the end. What does not fit is left out.
  std::size_t sent = 0;
  while (sent < reply.size()) {
    const ssize_t n = send(sv[1], reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  shutdown(sv[1], SHUT_WR);

  http::Request req;
  req.Method = (mode & 1) != 0 ? http::Method::kHead : http::Method::kGet;
  if ((mode & 2) != 0) req.WantBody = [](int, const http::Headers&) { return false; };
  req.MaxBody = (mode & 4) != 0 ? 16 : 1 << 20;
  http::Hop hop;
  hop.Reset(req);
  http::ReadBuffer buffer;
  bool ran = false;
  std::function<void()> whileWaiting = [&ran] { ran = true; };
  const http::PlainOutcome out = http::Exchange(
      sv[0], "GET / HTTP/1.1\r\nHost: fuzz\r\n\r\n", hop, buffer,
      std::chrono::steady_clock::now() + std::chrono::seconds(5), true, -1, whileWaiting);
  close(sv[0]);
  close(sv[1]);

  Check(out.Why != http::PlainOutcome::End::kDeadline, "the exchange ended with the stream");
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
