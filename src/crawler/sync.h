// Small blocking primitives of the worker pools. Thread-safe.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace sitegauge {

// A mutex that spins a while before it sleeps (glibc's adaptive kind). For
// a lock every worker takes for a few microseconds on every page: put to
// sleep, a waiter is woken only after tens of microseconds, and behind it
// the other workers queue up, so the lock ends up busier with hand-overs
// than with work.
class AdaptiveMutex {
 public:
  AdaptiveMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mu_, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  ~AdaptiveMutex() { pthread_mutex_destroy(&mu_); }
  AdaptiveMutex(const AdaptiveMutex&) = delete;
  AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

  void lock() { pthread_mutex_lock(&mu_); }
  bool try_lock() { return pthread_mutex_trylock(&mu_) == 0; }
  void unlock() { pthread_mutex_unlock(&mu_); }

 private:
  pthread_mutex_t mu_;
};

// Counts outstanding work; Wait returns once the count is back at zero. Add
// and Done take no lock but for the change that brings the count to zero.
class WaitGroup {
 public:
  void Add(std::int64_t n = 1) {
    if (count_.fetch_add(n, std::memory_order_acq_rel) + n == 0) {
      std::lock_guard lock(mu_);
      zero_.notify_all();
    }
  }
  void Done() { Add(-1); }
  void Wait() {
    std::unique_lock lock(mu_);
    zero_.wait(lock, [&] { return count_.load(std::memory_order_acquire) == 0; });
  }

 private:
  std::atomic<std::int64_t> count_{0};
  // Wait sleeps on zero_ under mu_; the change to zero notifies under it, so
  // no wake-up is lost between a waiter's test and its sleep.
  std::mutex mu_;
  std::condition_variable zero_;
};

}  // namespace sitegauge
