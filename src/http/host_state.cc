/*
 * Holds requests back from an origin that is paused, probed after a failure or down. One mutex
 * guards the map of origins; Pause and EndBackoff change an entry and then wake the waiters in
 * Await, which looks the entry up afresh each round. Once BeginBackoff has returned true, its
 * caller must call EndBackoff, or other requests to that origin wait until they are stopped.
 */
#include "http/host_state.h"

#include <algorithm>

namespace sitegauge::http {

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
      // The predicate is always false, so a notification does not end this wait; the next round
      // reads PausedUntil again.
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
    // Only the time added counts against the budget. With 20 s of a pause left, a wait of 30 s
    // adds 10 s; with 50 s of a 60 s budget used, a new wait of 30 s is cut to 10 s.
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
  // The wait gives false both when time runs out and on a stop request, so the token is asked as
  // well.
  return !cv.wait_for(lock, stop, wait, [] { return false; }) && !stop.stop_requested();
}

}  // namespace sitegauge::http
