/*
 * Passes each part round a ring of slots: queue fills a slot, work runs its maker outside the
 * lock, and writeOldest hands the text to the sink and frees the slot. The counters written_,
 * taken_ and queued_ number the parts, and each taken modulo the ring size gives a slot. The
 * caller's thread does the writing, inside Add, Settle and Finish, so a full ring makes Add wait
 * for its oldest part.
 */
#include "report/parts.h"

#include <algorithm>
#include <string_view>
#include <thread>
#include <utility>

namespace sitegauge::report {

unsigned FormatThreads(unsigned wanted) {
  // Past this, the parts in flight cost more memory than the threads gain.
  constexpr unsigned kMaxThreads = 32;
  if (wanted != 0) return wanted;
  return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
}

PartWriter::PartWriter(Sink& sink, unsigned threads, std::size_t window)
    : sink_(sink), slots_(std::max<std::size_t>(window, 1)) {
  threads_.reserve(std::max(threads, 1u));
  for (unsigned t = 0; t < std::max(threads, 1u); ++t) threads_.emplace_back([this] { work(); });
}

PartWriter::~PartWriter() {
  {
    // Set under the lock, so that a maker between its check and its sleep cannot miss the stop.
    const std::lock_guard lock(mu_);
    stop_ = true;
  }
  work_.notify_all();
  threads_.clear();
}

void PartWriter::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || taken_ < queued_; });
    if (stop_) return;
    Slot& slot = slots_[taken_++ % slots_.size()];
    if (!slot.Maker) {
      // Made directly: the writer may reuse the slot once it is passed.
      made_.notify_one();
      continue;
    }
    lock.unlock();
    slot.Maker(slot.Text);
    // Dropped before Made is set, so that what the maker captured is released by the time Settle
    // returns.
    slot.Maker = nullptr;
    lock.lock();
    slot.Made = true;
    ++madeCount_;
    made_.notify_one();
  }
}

void PartWriter::queue(Make make, std::string* text, Run* run) {
  if (queued_ - written_ == slots_.size()) writeOldest();
  Slot& slot = slots_[queued_ % slots_.size()];
  slot.InRun = run;
  const bool direct = text != nullptr;
  if (direct) std::swap(slot.Text, *text);
  slot.Maker = std::move(make);
  {
    const std::lock_guard lock(mu_);
    slot.Made = direct;
    madeCount_ += direct;
    // Text made directly next in line needs no maker to pass it.
    if (direct && taken_ == queued_) ++taken_;
    ++queued_;
  }
  work_.notify_one();
}

void PartWriter::flushDirect() {
  if (direct_.empty()) return;
  queue(nullptr, &direct_, nullptr);
  direct_.clear();
}

void PartWriter::Add(Make make, Run* run) {
  if (!Ok()) return;
  flushDirect();
  queue(std::move(make), nullptr, run);
}

void PartWriter::writeOldest() {
  Slot& slot = slots_[written_ % slots_.size()];
  {
    std::unique_lock lock(mu_);
    // Passed by the makers too, so that none takes it once it is reused.
    made_.wait(lock, [&] { return slot.Made && taken_ > written_; });
  }
  std::string_view text = slot.Text;
  if (slot.InRun != nullptr && !text.empty()) {
    // With the texts "", ",a" and ",b", the empty one leaves Started false, ",a" goes out as "a"
    // and ",b" stays whole.
    if (!slot.InRun->Started) text.remove_prefix(1);
    slot.InRun->Started = true;
  }
  // After a failed write the text is dropped but the slot is still freed, so that Settle and
  // Finish reach their end.
  if (sink_.Ok()) sink_.Put(text);
  slot.Text.clear();
  {
    const std::lock_guard lock(mu_);
    slot.Made = false;
  }
  ++written_;
}

void PartWriter::Settle() {
  for (;;) {
    std::unique_lock lock(mu_);
    if (madeCount_ == queued_) return;
    // Some part is not made yet, so written_ is below queued_ and this slot holds a queued part.
    if (!slots_[written_ % slots_.size()].Made) {
      made_.wait(lock);
      continue;
    }
    lock.unlock();
    writeOldest();
  }
}

bool PartWriter::Finish() {
  flushDirect();
  while (written_ < queued_) writeOldest();
  return Ok();
}

}  // namespace sitegauge::report
