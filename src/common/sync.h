// Small blocking primitives shared by the worker pools. Both are thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace sitegauge {

// A first-in-first-out queue of at most `capacity` waiting items, for many
// producers and many consumers. Push waits while the queue is full; Pop waits
// while it is empty and open, and answers nullopt once it is closed and drained.
template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Returns false, dropping the item, when the queue has been closed.
  bool Push(T item) {
    std::unique_lock lock(mu_);
    notFull_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(item));
    length_.store(static_cast<std::int64_t>(items_.size()), std::memory_order_relaxed);
    lock.unlock();
    notEmpty_.notify_one();
    return true;
  }

  std::optional<T> Pop() {
    std::unique_lock lock(mu_);
    notEmpty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    length_.store(static_cast<std::int64_t>(items_.size()), std::memory_order_relaxed);
    lock.unlock();
    notFull_.notify_one();
    return item;
  }

  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

  // The number of waiting items, read without the lock: a snapshot.
  [[nodiscard]] std::int64_t Length() const { return length_.load(std::memory_order_relaxed); }

 private:
  const std::size_t capacity_;
  std::atomic<std::int64_t> length_{0};

  // State below is protected by mu_.
  std::mutex mu_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<T> items_;
  bool closed_ = false;
};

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
