// A document made in parts on a few threads and handed on in the order the
// parts were queued. At most `window` parts are made ahead of the writing,
// which bounds the memory to that many parts. Queueing and writing happen on
// the caller's thread; the parts' makers run on the writer's own threads and
// may only read what stays unchanged until Settle or the writer's end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/sink.h"

namespace sitegauge::report {

// The threads that format a document: wanted, or for 0 one per core, up to
// 32. Build sorts the texts and re-codes the outlink graph on as many.
[[nodiscard]] unsigned FormatThreads(unsigned wanted);

class PartWriter {
 public:
  // Appends the part's text to its argument.
  using Make = std::function<void(std::string&)>;

  // A run of parts that each write their entries as following earlier ones,
  // a comma first, when the parts' planner cannot tell which of them has the
  // first entry: the first text of the run that is not empty loses its comma.
  struct Run {
    bool Started = false;
  };

  PartWriter(Sink& sink, unsigned threads, std::size_t window);
  // Stops the threads; parts not yet written are dropped.
  ~PartWriter();
  PartWriter(const PartWriter&) = delete;
  PartWriter& operator=(const PartWriter&) = delete;

  // Text made on the caller's thread: it goes out before the next part.
  [[nodiscard]] std::string& Direct() { return direct_; }
  // Queues a part, waiting (and writing finished parts) while the window is
  // full. Nothing is queued once a write has failed.
  void Add(Make make, Run* run = nullptr);
  // Returns once every queued part is made, writing finished parts meanwhile:
  // after it, no part reads what it was given.
  void Settle();
  // Writes everything queued; false when a write failed.
  bool Finish();
  [[nodiscard]] bool Ok() const { return sink_.Ok(); }

 private:
  struct Slot {
    Make Maker;  // empty once made, or for text made directly
    std::string Text;
    Run* InRun = nullptr;
    bool Made = false;
  };

  void work();
  void queue(Make make, std::string* text, Run* run);
  void flushDirect();
  // Waits for the oldest queued part and hands it on.
  void writeOldest();

  Sink& sink_;
  std::vector<Slot> slots_;  // a ring: part k in slot k % size
  std::string direct_;
  std::uint64_t written_ = 0;  // parts handed on; only the caller's thread counts them

  // State below is protected by mu_. A slot between taken_ and its Made is
  // the maker's alone; from queued_ on, the caller's. Makers take slots in
  // order, passing those made directly; a slot is reused only once taken.
  std::mutex mu_;
  std::condition_variable work_;  // a part queued, or stopping
  std::condition_variable made_;  // a part made
  std::uint64_t queued_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t madeCount_ = 0;
  bool stop_ = false;

  std::vector<std::jthread> threads_;  // last: they go first
};

}  // namespace sitegauge::report
