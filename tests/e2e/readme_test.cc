// The README shows the usage listing; it must be what the binary prints.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "testing/run_binary.h"

namespace sitegauge {
namespace {

TEST(ReadmeTest, ShowsTheUsageListingTheBinaryPrints) {
  std::ifstream file(SITEGAUGE_README);
  ASSERT_TRUE(file) << "cannot read " << SITEGAUGE_README;
  std::stringstream readme;
  readme << file.rdbuf();
  const auto run = testing::RunBinary({"-h"}, std::chrono::seconds(10), "sitegauge");
  ASSERT_EQ(run.ExitStatus, 0);
  EXPECT_NE(readme.str().find("```\n" + run.Stderr + "```\n"), std::string::npos)
      << "README.md lacks this listing:\n"
      << run.Stderr;
}

}  // namespace
}  // namespace sitegauge
