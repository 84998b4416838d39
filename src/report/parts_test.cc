#include "report/parts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitegauge::report {
namespace {

Sink collect(std::vector<std::string>* pieces, int refuseFrom = -1) {
  return Sink(
      [pieces, refuseFrom](std::string_view piece) -> std::optional<Error> {
        if (static_cast<int>(pieces->size()) == refuseFrom) return Error{"refused"};
        pieces->emplace_back(piece);
        return std::nullopt;
      },
      7);
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string all;
  for (const std::string& p : pieces) all += p;
  return all;
}

// Parts made on several threads, of uneven sizes, some empty, with text made
// directly between them (which the makers pass while the writer may already
// reuse its slot), come out in the order queued.
TEST(PartWriterTest, PartsComeOutInTheOrderQueued) {
  for (const unsigned threads : {1u, 3u, 8u, 8u, 8u}) {
    std::vector<std::string> pieces;
    Sink sink = collect(&pieces);
    std::string want;
    {
      PartWriter parts(sink, threads, 2);
      for (int k = 0; k < 500; ++k) {
        const std::string text(static_cast<std::size_t>(k % 13), static_cast<char>('a' + k % 26));
        parts.Add([text](std::string& out) { out += text; });
        want += text;
        if (k % 3 == 0) {
          parts.Direct() += "|";
          want += "|";
        }
      }
      parts.Direct() += "end";
      want += "end";
      EXPECT_TRUE(parts.Finish());
    }
    EXPECT_EQ(sink.Finish(), std::nullopt);
    EXPECT_EQ(joined(pieces), want) << threads << " threads";
  }
}

// After Settle every part queued so far has been made, written or not.
TEST(PartWriterTest, SettleWaitsForEveryQueuedPart) {
  std::vector<std::string> pieces;
  Sink sink = collect(&pieces);
  PartWriter parts(sink, 4, 64);
  std::vector<int> made(40, 0);
  for (int round = 1; round <= 3; ++round) {
    for (int& m : made) parts.Add([&m, round](std::string&) { m = round; });
    parts.Settle();
    for (const int m : made) ASSERT_EQ(m, round);
  }
  EXPECT_TRUE(parts.Finish());
}

// In a run, the first text that is not empty loses its leading comma; texts
// outside the run keep theirs.
TEST(PartWriterTest, ARunDropsItsFirstComma) {
  std::vector<std::string> pieces;
  Sink sink = collect(&pieces);
  {
    PartWriter parts(sink, 2, 4);
    PartWriter::Run run;
    parts.Add([](std::string& out) { out += "[,x"; });
    parts.Add([](std::string&) {}, &run);
    parts.Add([](std::string& out) { out += ",a"; }, &run);
    parts.Add([](std::string& out) { out += ",b,c"; }, &run);
    parts.Direct() += "]";
    EXPECT_TRUE(parts.Finish());
  }
  EXPECT_EQ(sink.Finish(), std::nullopt);
  EXPECT_EQ(joined(pieces), "[,xa,b,c]");
}

// Once a write fails, what is queued after is not made, and Finish says so.
TEST(PartWriterTest, AFailedWriteStopsTheMaking) {
  std::vector<std::string> pieces;
  Sink sink = collect(&pieces, 1);
  std::atomic<int> made = 0;
  PartWriter parts(sink, 2, 2);
  for (int k = 0; k < 100; ++k) {
    parts.Add([&made](std::string& out) {
      ++made;
      out += "0123456789";
    });
  }
  EXPECT_FALSE(parts.Finish());
  EXPECT_EQ(pieces.size(), 1u);
  // The window, and the part that filled the refused piece, at most.
  EXPECT_LE(made.load(), 5);
}

}  // namespace
}  // namespace sitegauge::report
