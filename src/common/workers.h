// The floor of the worker pools (the crawl's, the sitemap readers' and the
// link check's), and the one way work is shared out over threads that each
// take the next index by counting. Safe from any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace sitegauge {

// A pool needs one worker to take its first task, so a count below one runs
// one. The option parser refuses such counts; tests and benchmarks may pass
// them.
[[nodiscard]] constexpr int WorkerCount(int concurrency) {
  return concurrency < 1 ? 1 : concurrency;
}

// Calls each(k, mine) for every k in [0, count), on up to threads threads at
// once, the caller's among them, and returns when every call has. No thread
// is started for which there is no index. Each thread makes mine with
// makeMine() before its first index: its own scratch or session, which the
// others never see. Which thread takes which k is not known, and the calls of
// one thread come in ascending k.
template <typename MakeMine, typename Each>
void RunOnThreads(std::size_t threads, std::size_t count, const MakeMine& makeMine,
                  const Each& each) {
  std::atomic<std::size_t> next = 0;
  const auto work = [&] {
    auto mine = makeMine();
    for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < count;) each(k, mine);
  };
  std::vector<std::jthread> helpers;
  const std::size_t wanted = std::min(std::max<std::size_t>(threads, 1), count);
  for (std::size_t t = 1; t < wanted; ++t) helpers.emplace_back(work);
  if (count != 0) work();
}

// The same with nothing of each thread's own: each(k).
template <typename Each>
void RunOnThreads(std::size_t threads, std::size_t count, const Each& each) {
  struct Nothing {};
  RunOnThreads(
      threads, count, [] { return Nothing{}; }, [&each](std::size_t k, Nothing) { each(k); });
}

}  // namespace sitegauge
