/*
 * Checks that Wait returns only after eight threads have counted themselves; every Add runs before
 * Wait, so no thread is missed.
 */
#include "crawler/sync.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace sitegauge {
namespace {

TEST(WaitGroupTest, WaitReturnsWhenAllDone) {
  WaitGroup wg;
  std::atomic<int> done{0};
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i) {
    wg.Add();
    threads.emplace_back([&] {
      done.fetch_add(1);
      wg.Done();
    });
  }
  wg.Wait();
  EXPECT_EQ(done.load(), 8);
}

}  // namespace
}  // namespace sitegauge
