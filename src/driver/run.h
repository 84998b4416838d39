// The run: reads the options, then crawl, sitemap, link check and report, in
// that order. Called once per process, from main.
#pragma once

#include <string>
#include <vector>

#include "common/output.h"

namespace sitegauge::driver {

// argv[0] is the program name as invoked. Returns the exit status.
[[nodiscard]] int Run(const std::vector<std::string>& argv, const Output& out, const Output& err);

}  // namespace sitegauge::driver
