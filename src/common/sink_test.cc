#include "common/sink.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitegauge {
namespace {

// Put cuts the text into pieces of exactly the size given, whatever the
// sizes of the texts put; what fills whole pieces is handed on in place.
TEST(SinkTest, PutHandsOnPiecesOfExactlyTheirSize) {
  std::vector<std::string> pieces;
  std::vector<const char*> places;
  Sink sink(
      [&](std::string_view piece) -> std::optional<Error> {
        pieces.emplace_back(piece);
        places.push_back(piece.data());
        return std::nullopt;
      },
      4);
  const std::string big = "0123456789";
  sink.Put("ab");
  sink.Put("");
  sink.Put("c");
  sink.Put(big);
  sink.Put("xy");
  EXPECT_EQ(sink.Finish(), std::nullopt);
  EXPECT_EQ(pieces, (std::vector<std::string>{"abc0", "1234", "5678", "9xy"}));
  // The second and third pieces are read from the text itself.
  EXPECT_EQ(places[1], big.data() + 1);
  EXPECT_EQ(places[2], big.data() + 5);
  EXPECT_EQ(sink.Handed(), 15u);
}

// After the first failure nothing more is handed on, and Finish gives it.
TEST(SinkTest, AFailureDropsTheRest) {
  int calls = 0;
  Sink sink(
      [&](std::string_view) -> std::optional<Error> {
        ++calls;
        return Error{"full"};
      },
      2);
  sink.Put("abcdef");
  EXPECT_FALSE(sink.Ok());
  sink.Put("gh");
  sink.Append("ij");
  sink.Drain();
  EXPECT_EQ(sink.Finish(), Error{"full"});
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sink.Handed(), 0u);
}

}  // namespace
}  // namespace sitegauge
