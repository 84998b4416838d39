/*
 * Checks StatusText on three standard codes, and on 299, which must give an empty text.
 */
#include "common/status_text.h"

#include <gtest/gtest.h>

namespace sitegauge {
namespace {

TEST(StatusTextTest, StandardPhrases) {
  EXPECT_EQ(StatusText(200), "OK");
  EXPECT_EQ(StatusText(404), "Not Found");
  EXPECT_EQ(StatusText(308), "Permanent Redirect");
  EXPECT_EQ(StatusText(299), "");
}

}  // namespace
}  // namespace sitegauge
