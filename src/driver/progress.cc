#include "driver/progress.h"

#include <utility>

#include "common/strings.h"

namespace sitegauge::driver {

std::string truncateForTTY(std::string_view s, std::size_t max) {
  if (s.size() <= max) return std::string(s);
  std::string out(s.substr(0, max == 0 ? 0 : max - 1));
  out += "\u2026";
  return out;
}

ProgressLine::ProgressLine(ProgressValues& values, Output err)
    : values_(values), err_(std::move(err)), thread_([this] { loop(); }) {}

void ProgressLine::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ProgressLine::Quiesce() { std::lock_guard lock(mu_); }

void ProgressLine::KeepCurrentURL() {
  // Under the lock no tick is reading; the next one reads the copy.
  std::lock_guard lock(mu_);
  const std::string_view* current = values_.currentURL.load(std::memory_order_acquire);
  if (current == nullptr || current == &keptView_) return;
  keptURL_ = std::string(*current);
  keptView_ = keptURL_;
  values_.currentURL.store(&keptView_, std::memory_order_release);
}

void ProgressLine::loop() {
  using Clock = std::chrono::steady_clock;
  // Ticks fall on a fixed grid from the start; writing never shifts them.
  Clock::time_point due = Clock::now() + kPeriod;
  std::unique_lock lock(mu_);
  for (;;) {
    // The stop signal and the timer are one wait.
    if (wake_.wait_until(lock, due, [this] { return stopped_; })) return;
    // The URL is copied before the lock goes (see Quiesce); the write is not
    // made under it.
    const std::string_view* current = values_.currentURL.load(std::memory_order_acquire);
    const std::string cu = truncateForTTY(current ? std::string_view(*current) : "", 90);
    lock.unlock();

    const std::int64_t visited = values_.urlsVisited.load(std::memory_order_relaxed);
    const std::int64_t errored = values_.urlsErrored.load(std::memory_order_relaxed);
    const std::int64_t pending = values_.pendingTasks.load(std::memory_order_relaxed);
    err_.Write(Format("\rURLs visited: %lld | Errors: %lld | Pending: %lld | Current: ",
                      static_cast<long long>(visited), static_cast<long long>(errored),
                      static_cast<long long>(pending)) +
               cu);

    // One tick that fell due during the write is kept (due stays in the past,
    // so the next wait returns at once); the ones before it are dropped.
    due += kPeriod;
    const Clock::time_point now = Clock::now();
    if (due <= now) due += (now - due) / kPeriod * kPeriod;
    lock.lock();
  }
}

}  // namespace sitegauge::driver
