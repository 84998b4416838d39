// HTTP/1.1 spoken by us on a plain TCP connection that libcurl has opened
// (name lookup, connect and their failures stay libcurl's). Writing the
// request and reading the response here spares each request libcurl's
// per-transfer setup, its header bookkeeping and half of its system calls,
// which is most of a request's client-side cost on a fast server.
// Used by one Session's thread only.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "http/hop.h"

namespace sitegauge::http {

// How one exchange on a plain connection ended.
struct PlainOutcome {
  enum class End { kDone, kStopped, kDeadline, kFailed };
  End Why = End::kDone;
  // kFailed: the libcurl code of the same meaning, so that the cause reads as
  // it would from libcurl: CURLE_WRITE_ERROR when the Hop stopped the
  // exchange (its Stopped says why), CURLE_GOT_NOTHING, CURLE_PARTIAL_FILE,
  // CURLE_SEND_ERROR or CURLE_RECV_ERROR (OsErrno set).
  CURLcode Code = CURLE_OK;
  long OsErrno = 0;
  // The connection can carry the next request.
  bool Reusable = false;
  // No response began: not one byte arrived, or what came first was no status
  // line, whole or cut off. On a connection that had been idle the server may
  // have closed it just before, or left bytes of an earlier answer behind (a
  // body sent with the head of a HEAD response), and the request can be sent
  // again on a new connection.
  bool NoResponseBegun = false;
};

// Bytes read from a connection and not yet taken.
class ReadBuffer {
 public:
  ReadBuffer();
  [[nodiscard]] std::string_view Data() const { return {buf_.get() + begin_, end_ - begin_}; }
  void Consume(std::size_t n) { begin_ += n; }
  void Clear() { begin_ = end_ = 0; }
  // Room for at least one more read, moving what is unread to the front.
  char* Space(std::size_t& room);
  void Filled(std::size_t n) { end_ += n; }

 private:
  static constexpr std::size_t kSize = 64 * 1024;
  std::unique_ptr<char[]> buf_;
  std::size_t size_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

inline std::chrono::steady_clock::time_point SteadyNow() {
  return std::chrono::steady_clock::now();
}

// When an exchange must end.
struct ExchangeLimits {
  std::chrono::steady_clock::time_point Deadline = {};
  bool HasDeadline = false;
  // A stop: Stop says it was requested, and WakeFd (-1: none) becomes
  // readable then, to end a wait.
  std::stop_token Stop = {};
  int WakeFd = -1;
  // The clock the deadline is read on. The fuzz target gives one it drives.
  std::chrono::steady_clock::time_point (*Now)() = &SteadyNow;
};

// Sends request (a whole request head) on fd, a connected non-blocking socket,
// and reads the response into hop until it ends, the deadline passes, or a
// stop is requested; every wait and every read is bounded by both. Once the
// request is out, whileWaiting is run and emptied, when set.
[[nodiscard]] PlainOutcome Exchange(int fd, std::string_view request, Hop& hop, ReadBuffer& buf,
                                    const ExchangeLimits& limits,
                                    std::function<void()>& whileWaiting);

// Whether an idle connection may carry another request: nothing has arrived
// on it since its last answer (a late or unasked answer would be taken for
// the next one), and the server has not closed it. One system call.
[[nodiscard]] bool IdleConnectionClean(int fd);

}  // namespace sitegauge::http
