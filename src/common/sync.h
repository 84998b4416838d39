// A small blocking primitive of the worker pools. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace sitegauge {

// Counts outstanding work; Wait returns once the count is back at zero.
class WaitGroup {
 public:
  void Add(std::int64_t n = 1) {
    std::lock_guard lock(mu_);
    count_ += n;
    if (count_ == 0) zero_.notify_all();
  }
  void Done() { Add(-1); }
  void Wait() {
    std::unique_lock lock(mu_);
    zero_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  // State below is protected by mu_.
  std::mutex mu_;
  std::condition_variable zero_;
  std::int64_t count_ = 0;
};

}  // namespace sitegauge
