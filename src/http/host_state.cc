#include "http/host_state.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>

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
      const auto left = std::chrono::duration_cast<milliseconds>(
          std::chrono::system_clock::from_time_t(when) - now);
      asked = std::clamp(left, milliseconds(0), milliseconds(kMaxRetryAfter));
    }
  }
  if (asked) return asked;
  // Without a usable Retry-After a 503 is an answer like any other.
  if (status != 429) return std::nullopt;
  return milliseconds(tries == 0 ? 1000 : 2000);
}

HostStates::Turn HostStates::Await(const std::string& key, std::stop_token stop) {
  Turn turn;
  if (!troubled_.load(std::memory_order_acquire)) return turn;
  const Clock::time_point start = Clock::now();
  std::unique_lock lock(mu_);
  for (;;) {
    const auto it = hosts_.find(key);
    if (it == hosts_.end()) break;
    const Host& h = it->second;
    if (h.DownCause) {
      turn.DownCause = h.DownCause;
      break;
    }
    const Clock::time_point now = Clock::now();
    if (!restricted(h, now)) break;
    if (stop.stop_requested()) {
      turn.Stopped = true;
      break;
    }
    // A back-off ends by a notification; a pause by its time, or sooner
    // when a later answer lengthens it (the wait then simply goes on).
    if (h.BackingOff) {
      changed_.wait(lock, stop, [&] {
        const auto again = hosts_.find(key);
        return again == hosts_.end() || !again->second.BackingOff || again->second.DownCause;
      });
    } else {
      const Clock::time_point until = h.PausedUntil;
      changed_.wait_until(lock, stop, until, [] { return false; });
    }
  }
  turn.Waited = Clock::now() - start;
  return turn;
}

void HostStates::Answered(const std::string& key) {
  std::lock_guard lock(mu_);
  hosts_[key].Answered = true;
}

bool HostStates::HasAnswered(const std::string& key) {
  std::lock_guard lock(mu_);
  const auto it = hosts_.find(key);
  return it != hosts_.end() && it->second.Answered;
}

bool HostStates::Pause(const std::string& key, Clock::duration wait, Clock::duration budget) {
  {
    std::lock_guard lock(mu_);
    Host& h = hosts_[key];
    if (h.Paused >= budget) return false;
    const Clock::time_point now = Clock::now();
    const Clock::time_point from = std::max(h.PausedUntil, now);
    const Clock::time_point until = std::max(from, now + std::min(wait, budget - h.Paused));
    h.Paused += until - from;
    h.PausedUntil = until;
    troubled_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
  return true;
}

bool HostStates::BeginBackoff(const std::string& key) {
  std::lock_guard lock(mu_);
  Host& h = hosts_[key];
  if (h.BackingOff || h.DownCause) return false;
  h.BackingOff = true;
  troubled_.store(true, std::memory_order_release);
  return true;
}

void HostStates::EndBackoff(const std::string& key, std::optional<std::string> downCause) {
  {
    std::lock_guard lock(mu_);
    Host& h = hosts_[key];
    h.BackingOff = false;
    if (downCause) h.DownCause = std::move(downCause);
  }
  changed_.notify_all();
}

bool HostStates::Sleep(Clock::duration wait, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  return !cv.wait_for(lock, stop, wait, [] { return false; }) && !stop.stop_requested();
}

}  // namespace sitegauge::http
