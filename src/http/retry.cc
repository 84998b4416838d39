#include "http/retry.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <string>

namespace sitegauge::http {

std::optional<std::chrono::milliseconds> RetryAfter(int status, std::string_view retryAfter,
                                                    int tries,
                                                    std::chrono::system_clock::time_point now) {
  using std::chrono::milliseconds;
  if (status != 429 && status != 503) return std::nullopt;
  while (!retryAfter.empty() && (retryAfter.front() == ' ' || retryAfter.front() == '\t'))
    retryAfter.remove_prefix(1);
  while (!retryAfter.empty() && (retryAfter.back() == ' ' || retryAfter.back() == '\t'))
    retryAfter.remove_suffix(1);
  std::optional<milliseconds> asked;
  if (!retryAfter.empty() && std::all_of(retryAfter.begin(), retryAfter.end(),
                                         [](char c) { return c >= '0' && c <= '9'; })) {
    // Too many digits to count is far past the bound anyway.
    long long seconds = kMaxRetryAfter.count();
    const auto [end, ec] =
        std::from_chars(retryAfter.data(), retryAfter.data() + retryAfter.size(), seconds);
    if (ec != std::errc() || end != retryAfter.data() + retryAfter.size())
      seconds = kMaxRetryAfter.count();
    asked = milliseconds(std::min<long long>(seconds, kMaxRetryAfter.count()) * 1000);
  } else if (!retryAfter.empty()) {
    const std::string text(retryAfter);
    const time_t when = curl_getdate(text.c_str(), nullptr);
    if (when >= 0) {
      // Compared in whole seconds first: a date past 2262 does not fit the
      // clock's nanoseconds, and is past the bound anyway.
      const time_t nowSeconds = std::chrono::system_clock::to_time_t(now);
      if (when > nowSeconds && when - nowSeconds > kMaxRetryAfter.count()) {
        asked = milliseconds(kMaxRetryAfter);
      } else {
        const auto left = std::chrono::duration_cast<milliseconds>(
            std::chrono::system_clock::from_time_t(when) - now);
        asked = std::clamp(left, milliseconds(0), milliseconds(kMaxRetryAfter));
      }
    }
  }
  if (asked) return asked;
  // Without a usable Retry-After a 503 is an answer like any other.
  if (status != 429) return std::nullopt;
  return milliseconds(tries == 0 ? 1000 : 2000);
}

Decision Decide(Resend why, RetryState& state, const RetryLimits& limits,
                std::chrono::steady_clock::time_point now) {
  const std::span<const std::chrono::milliseconds> schedule = limits.Backoff;
  auto backoffStep = [&] {
    return Decision{.Again = true,
                    .Wait = schedule[state.BackoffStep++],
                    .FreshConnection = false,
                    .NewClock = true};
  };
  switch (why) {
    case Resend::kNone:
      return {};
    case Resend::kStaleConnection:
    case Resend::kUnprocessed:
      // Nothing was answered, and the time spent is the fetch's own.
      return {.Again = true, .FreshConnection = true};
    case Resend::kDropped:
      if (state.Probing) break;  // read as the probe's next failure
      if (state.BackoffStep < std::min(kDroppedRetries, schedule.size())) return backoffStep();
      return {};
    case Resend::kRefused:
      if (state.Probing) break;
      if (state.Rounds >= kMaxBackoffRounds) return {};
      ++state.Rounds;
      return {.Again = true, .Probe = true, .NewClock = true};
    case Resend::kLater:
      if (state.Later >= limits.LaterRetries) return {};
      ++state.Later;
      return {.Again = true, .NewClock = true};
    case Resend::kCutBody:
      if (state.Cut >= limits.CutRetries) return {};
      ++state.Cut;
      return {.Again = true, .FreshConnection = true, .NewClock = true};
  }
  // The probe goes on through its schedule, and no longer than its sum.
  std::chrono::milliseconds total{0};
  for (const auto& wait : schedule) total += wait;
  if (state.BackoffStep < schedule.size() && now - state.ProbeStart < total) return backoffStep();
  return {};
}

}  // namespace sitegauge::http
