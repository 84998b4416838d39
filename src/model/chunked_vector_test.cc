/*
 * Checks that appending across several block boundaries leaves earlier elements at their addresses
 * with their values, and that resize fills the tail.
 */
#include "model/chunked_vector.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace sitegauge {
namespace {

TEST(ChunkedVectorTest, ElementsStayInPlaceAsItGrows) {
  ChunkedVector<std::uint64_t> v;
  const std::uint64_t* first = &v.push_back(42);
  // Three full blocks and five more elements, so a fourth block is begun.
  for (std::uint64_t i = 1; i < 3 * ChunkedVector<std::uint64_t>::kBlock + 5; ++i) v.push_back(i);
  EXPECT_EQ(first, &v[0]);
  EXPECT_EQ(*first, 42u);
  EXPECT_EQ(v.size(), 3 * ChunkedVector<std::uint64_t>::kBlock + 5);
  for (std::uint64_t i = 1; i < v.size(); ++i) ASSERT_EQ(v[i], i);
  v.resize(v.size() + 2, 7);
  EXPECT_EQ(v[v.size() - 1], 7u);
}

}  // namespace
}  // namespace sitegauge
