/*
 * Runs a bounded queue and a WaitGroup under real threads. The queue must deliver each item once
 * and end its consumers on Close. Wait must not return before the counted work is done.
 */
#include "common/sync.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace sitegauge {
namespace {

TEST(BoundedQueueTest, DeliversEveryItemOnceInOrderPerProducer) {
  BoundedQueue<int> queue(2);
  constexpr int kPerProducer = 2000;
  std::vector<std::vector<int>> seen(4);
  {
    std::vector<std::jthread> consumers;
    for (auto& out : seen) {
      consumers.emplace_back([&queue, &out] {
        while (auto item = queue.Pop()) out.push_back(*item);
      });
    }
    std::vector<std::jthread> producers;
    for (int p = 0; p < 3; ++p) {
      producers.emplace_back([&queue, p] {
        for (int i = 0; i < kPerProducer; ++i) queue.Push(p * kPerProducer + i);
      });
    }
    for (auto& t : producers) t.join();
    // Closed only after the producers are joined, so no push is refused. The consumers then drain
    // the queue and join at the brace, before seen is read.
    queue.Close();
  }
  std::vector<int> count(3 * kPerProducer, 0);
  for (const auto& out : seen) {
    int last[3] = {-1, -1, -1};
    for (int v : out) {
      ++count[v];
      // Undoes the producer's numbering: 4500 / 2000 gives producer 2.
      const int p = v / kPerProducer;
      EXPECT_LT(last[p], v) << "a consumer saw one producer's items out of order";
      last[p] = v;
    }
  }
  for (int c : count) ASSERT_EQ(c, 1);
  EXPECT_EQ(queue.Length(), 0);
}

TEST(BoundedQueueTest, CloseWakesWaitersAndRefusesPushes) {
  BoundedQueue<int> queue(1);
  std::jthread consumer([&queue] { EXPECT_FALSE(queue.Pop().has_value()); });
  queue.Close();
  consumer.join();
  EXPECT_FALSE(queue.Push(1));
}

TEST(WaitGroupTest, WaitReturnsWhenAllDone) {
  WaitGroup wg;
  std::atomic<int> done{0};
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i) {
    // Counted before its thread starts, or Wait could see zero too early.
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
