/*
 * Drives the thread-sharing helper through a table of thread and index counts, records from its
 * two callbacks which thread made which state and which indices came to it, and checks the totals
 * once the helper has returned and its threads are joined.
 */
#include "common/workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace sitegauge {
namespace {

// Every index once, each thread's own state made once per thread and seen by
// no other, and no more threads than indices.
TEST(RunOnThreadsTest, HandsOutEachIndexOnceToThreadsWithTheirOwnState) {
  struct Row {
    const char* Label;
    std::size_t Threads;
    std::size_t Count;
  };
  const Row rows[] = {
      {"no work", 4, 0},         {"fewer indices than threads", 8, 3},
      {"one thread", 1, 100},    {"zero threads runs one", 0, 10},
      {"many indices", 6, 5000},
  };
  for (const Row& row : rows) {
    std::vector<std::atomic<int>> seen(row.Count);
    std::mutex mu;
    std::set<std::thread::id> threads;  // guarded by mu
    std::atomic<int> made = 0;
    struct Mine {
      std::thread::id Owner;
      std::size_t Last = 0;
      bool Any = false;
    };
    RunOnThreads(
        row.Threads, row.Count,
        [&] {
          ++made;
          const std::lock_guard lock(mu);
          threads.insert(std::this_thread::get_id());
          return Mine{.Owner = std::this_thread::get_id()};
        },
        [&](std::size_t k, Mine& mine) {
          EXPECT_EQ(mine.Owner, std::this_thread::get_id()) << row.Label;
          // Last starts at 0, itself a valid index, so without Any the thread that draws index 0
          // would fail on 0 < 0.
          if (mine.Any) {
            EXPECT_LT(mine.Last, k) << row.Label << ": one thread's indices ascend";
          }
          mine.Any = true;
          mine.Last = k;
          ++seen[k];
        });
    for (std::size_t k = 0; k < row.Count; ++k) EXPECT_EQ(seen[k], 1) << row.Label << " at " << k;
    // Eight threads for 3 indices give 3, zero threads for 10 give 1, and four threads for none
    // give 0, when not even the caller makes a state.
    const std::size_t most = std::min(std::max<std::size_t>(row.Threads, 1), row.Count);
    EXPECT_LE(static_cast<std::size_t>(made), most) << row.Label;
    EXPECT_EQ(static_cast<std::size_t>(made), threads.size()) << row.Label;
  }
}

}  // namespace
}  // namespace sitegauge
