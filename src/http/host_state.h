// What the run has learnt of each origin (host and port) that shapes when a
// request may go to it: that it has answered, that it asked to be left alone
// for a while (429, or 503 with Retry-After), that it is being waited for
// after a transient connection failure, or that it stayed away through the
// whole back-off and is down for the rest of the run.
// Thread-safe; one per Client, shared by every Session.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sitegauge::http {

class HostStates {
 public:
  using Clock = std::chrono::steady_clock;

  // When a request may go to the origin `key`.
  struct Turn {
    // Set when the origin is down: the cause its requests fail with.
    std::optional<std::string> DownCause;
    bool Stopped = false;  // a stop request ended the wait
    Clock::duration Waited{};
  };

  // Waits while the origin pauses or another request backs off from it.
  // Costs no lock while no origin of the run pauses, backs off or is down.
  [[nodiscard]] Turn Await(const std::string& key, std::stop_token stop);

  // The origin answered (any response): a back-off from it ends.
  void Answered(const std::string& key);
  [[nodiscard]] bool HasAnswered(const std::string& key);

  // No request goes to the origin for `wait`, or until a later pause ends;
  // false, and no pause, once the origin's pauses have added up to `budget`
  // in this run: its answers are then taken as they are, so a host that
  // rate-limits every request costs the budget, not a pause per URL.
  [[nodiscard]] bool Pause(const std::string& key, Clock::duration wait, Clock::duration budget);

  // After a transient failure: true when the caller is to back off and probe
  // the origin alone; false when another request does so already, or the
  // origin is down (the caller then waits for its turn and tries again).
  [[nodiscard]] bool BeginBackoff(const std::string& key);
  // The prober's back-off ends: the origin answered, or it failed otherwise
  // (no cause), or it stayed away (its cause: the origin is down).
  void EndBackoff(const std::string& key, std::optional<std::string> downCause);

  // Sleeps for `wait`; false when a stop request ended the sleep.
  [[nodiscard]] static bool Sleep(Clock::duration wait, std::stop_token stop);

 private:
  struct Host {
    bool Answered = false;
    bool BackingOff = false;
    Clock::time_point PausedUntil{};
    Clock::duration Paused{};  // all its pauses together
    std::optional<std::string> DownCause;
  };
  [[nodiscard]] bool restricted(const Host& h, Clock::time_point now) const {
    return h.DownCause || h.BackingOff || now < h.PausedUntil;
  }

  // Origins that pause, back off or are down, or have been: until the first
  // such, Await looks at nothing.
  std::atomic<bool> troubled_{false};
  // State below is protected by mu_.
  std::mutex mu_;
  std::condition_variable_any changed_;
  std::unordered_map<std::string, Host> hosts_;
};

}  // namespace sitegauge::http
