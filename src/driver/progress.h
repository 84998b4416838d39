// The progress values that the crawl and link-check callbacks keep current,
// and the progress line that shows them on standard error twice a second.
// The values are lock-free atomics, safe from any thread; ProgressLine is
// started and stopped by one thread (the driver's).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/output.h"

namespace sitegauge::driver {

// Written by callbacks on worker threads, read by the progress line and the
// summary lines, without any lock. currentURL points at an interned URL text
// of the crawl's result, immutable while the progress line may read it (see
// ProgressLine::KeepCurrentURL); null until the first callback stores one.
struct ProgressValues {
  std::atomic<std::int64_t> urlsVisited{0};
  std::atomic<std::int64_t> urlsErrored{0};
  std::atomic<std::int64_t> pendingTasks{0};
  std::atomic<const std::string_view*> currentURL{nullptr};
};

// s shortened to at most max bytes + the ellipsis: the first max-1 bytes and
// "…" when longer than max. Counts and cuts bytes, not characters.
[[nodiscard]] std::string truncateForTTY(std::string_view s, std::size_t max);

// The progress task on a thread of its own: from its start, every 500 ms on a
// fixed rate, one write of
//   "\rURLs visited: %d | Errors: %d | Pending: %d | Current: %s"
// to err. A tick that falls due while a line is written waits; later ones are
// dropped. Stop (or destruction) wakes the thread at once, prints nothing and
// joins it, so `values` and the texts it points at must outlive the object.
// The line only reads `values`, but for KeepCurrentURL.
class ProgressLine {
 public:
  static constexpr std::chrono::milliseconds kPeriod{500};

  ProgressLine(ProgressValues& values, Output err);
  ~ProgressLine() { Stop(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Gives the one-shot stop signal and waits for the thread, which is then
  // either waiting for its next tick (and wakes at once) or finishing a write.
  void Stop();

  // Returns once no tick is still reading a URL text that currentURL pointed
  // at before the call: after storing a new pointer, the old text may change.
  void Quiesce();

  // Points currentURL at a copy of its text that the line keeps, and returns
  // once no tick still reads the text it pointed at: from then on that text
  // may change or go. The workers that store currentURL must have ended.
  void KeepCurrentURL();

 private:
  void loop();

  ProgressValues& values_;
  const Output err_;
  // Held by a tick while it copies the current URL text, by Quiesce and by
  // KeepCurrentURL.
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopped_ = false;  // protected by mu_
  // The copy KeepCurrentURL made, and the view currentURL then points at;
  // written under mu_.
  std::string keptURL_;
  std::string_view keptView_;
  std::jthread thread_;  // last: started once everything above is set up
};

}  // namespace sitegauge::driver
