// Holds server handlers back until a test opens it, and lets a test wait for
// handlers to arrive. Every wait is bounded, and the destructor opens the gate,
// so a handler never outlives a failing test by long. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace sitegauge::testing {

class Gate {
 public:
  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  ~Gate() { Open(); }

  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kBound, [&] { return open_; });
  }
  void Arrive() {
    std::lock_guard lock(mu_);
    ++arrived_;
    cv_.notify_all();
  }
  // True once n handlers have arrived.
  bool WaitArrived(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kBound, [&] { return arrived_ >= n; });
  }

 private:
  static constexpr std::chrono::seconds kBound{10};

  // State below is protected by mu_.
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int arrived_ = 0;
};

}  // namespace sitegauge::testing
