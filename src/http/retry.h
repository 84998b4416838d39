// Why a request of a fetch is sent again, and whether it is: every rule of
// resending in one place, each with its own counter and its bound beside it,
// so that a new rule is added without stepping around the others.
// Pure functions and plain values, used by one fetch at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace sitegauge::http {

// What the attempt just made asks for.
enum class Resend {
  kNone,  // its outcome is final
  // A kept connection was closed as the request went out, or held bytes that
  // form no status line: nothing was answered, and a new connection is tried
  // at once. A new connection cannot end so, so this comes once per request.
  kStaleConnection,
  // An HTTP/2 server's GOAWAY left the stream unprocessed (RFC 9113 section
  // 6.8), on a reused connection: as kStaleConnection.
  kUnprocessed,
  // A host that has answered in this run reset or closed the connection
  // before any byte of an answer: sent again after the back-off's first
  // steps, on its own.
  kDropped,
  // A host that has answered in this run took no connection: a restart or a
  // reload. One request probes it through the whole back-off while its other
  // requests wait for the outcome.
  kRefused,
  // The answer asks to come back later (429, or 503 with Retry-After).
  kLater,
  // The body ended before its framing did (EOF or a reset before the end):
  // sent once more, on a new connection, when the request needs it whole.
  kCutBody,
};

// The most of a Retry-After that is waited; any later date or longer delta
// is this.
inline constexpr std::chrono::seconds kMaxRetryAfter{30};
// A request whose connection is dropped waits no longer than the back-off's
// first steps, on its own: a host that drops one URL's requests still answers
// the others, and is not held up for it.
inline constexpr std::size_t kDroppedRetries = 2;
// Rounds of waiting for another request's probe that one fetch sits out.
inline constexpr int kMaxBackoffRounds = 3;
// Sends of a request whose body came cut, after the first.
inline constexpr int kCutBodyRetries = 1;

// The wait that an answer asks for before the same request is sent again:
// set for a 429 and for a 503 with a usable Retry-After, unset otherwise.
// `tries` is how many times this request has been answered so already (0 for
// the first): a 429 without Retry-After waits 1 s, then 2 s. Retry-After is
// delta-seconds or an HTTP-date, and at most kMaxRetryAfter is waited.
[[nodiscard]] std::optional<std::chrono::milliseconds> RetryAfter(
    int status, std::string_view retryAfter, int tries,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// What one fetch has spent on resends so far.
struct RetryState {
  int Later = 0;                // answers that asked to come back later, resent
  int Cut = 0;                  // cut bodies resent
  int Rounds = 0;               // probes begun or waited for
  std::size_t BackoffStep = 0;  // the next wait of this fetch's back-off
  // This fetch probes its host, which its other requests wait for; since
  // ProbeStart.
  bool Probing = false;
  std::chrono::steady_clock::time_point ProbeStart = {};
};

// What a fetch may spend.
struct RetryLimits {
  int LaterRetries = 0;
  int CutRetries = 0;
  // The waits of the host's back-off.
  std::span<const std::chrono::milliseconds> Backoff = {};
};

// Whether, and how, a request is sent again.
struct Decision {
  bool Again = false;
  // Before it goes: ask to probe the host alone. When another request probes
  // it already, this one waits for that outcome and goes again.
  bool Probe = false;
  std::chrono::milliseconds Wait{0};  // slept first: a step of the back-off
  bool FreshConnection = false;       // not on a connection kept from before
  bool NewClock = false;              // the time limit starts afresh
};

// The decision on an attempt that asks for `why`, counted in `state`.
// `now` is when the probe's time so far is read (a probe ends with its
// schedule, and no later than the schedule's sum after it began).
[[nodiscard]] Decision Decide(Resend why, RetryState& state, const RetryLimits& limits,
                              std::chrono::steady_clock::time_point now);

}  // namespace sitegauge::http
