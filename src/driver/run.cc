#include "driver/run.h"

namespace sitegauge::driver {

int Run(const std::vector<std::string>& argv, const Output& out, const Output& err) {
  (void)argv;
  (void)out;
  err.Write("sitegauge: not built yet\n");
  return 2;
}

}  // namespace sitegauge::driver
