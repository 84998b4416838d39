// The floor of the worker pools (the crawl's, the sitemap readers' and the
// link check's). Pure; safe from any thread.
#pragma once

namespace sitegauge {

// A pool needs one worker to take its first task, so a count below one runs
// one. The option parser refuses such counts; tests and benchmarks may pass
// them.
[[nodiscard]] constexpr int WorkerCount(int concurrency) {
  return concurrency < 1 ? 1 : concurrency;
}

}  // namespace sitegauge
