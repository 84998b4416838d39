#!/usr/bin/env bash
# Installs what building and testing need, builds and runs every test: a
# normal build, then the whole suite under AddressSanitizer +
# UndefinedBehaviorSanitizer, then the common and report tests so again with
# the SIMD scanners off, then the concurrency tests under ThreadSanitizer,
# then each fuzz target for a few seconds.
# Warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test

echo "== format" >&2
bash scripts/format.sh

jobs=$(nproc)
run_ctest() {
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}

echo "== normal build" >&2
bash scripts/build.sh release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSITEGAUGE_TESTS=ON
run_ctest build/release

echo "== address + undefined sanitizers" >&2
bash scripts/build.sh asan -DCMAKE_BUILD_TYPE=Debug -DSITEGAUGE_TESTS=ON -DSITEGAUGE_SANITIZE=address,undefined
# The packaging test checks what is shipped, which the sanitizer build is not.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build/asan -LE package

echo "== plain scanners (SIMD off), address + undefined sanitizers: the common and report tests" >&2
# The JSON reader's and writer's plain forms, which the builds above compare
# with the SIMD ones but never run on their own. Two test binaries keep it short.
cmake -S . -B build/asan-plain -DSITEGAUGE_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DSITEGAUGE_TESTS=ON \
  -DSITEGAUGE_SANITIZE=address,undefined -DSITEGAUGE_SIMD=OFF >/dev/null
cmake --build build/asan-plain -j "$jobs" --target common_test report_test >/dev/null
for t in src/common/common_test src/report/report_test; do
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 "build/asan-plain/$t" --gtest_brief=1
done

echo "== thread sanitizer (concurrency tests)" >&2
bash scripts/build.sh tsan -DCMAKE_BUILD_TYPE=Debug -DSITEGAUGE_TESTS=ON -DSITEGAUGE_SANITIZE=thread
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/scripts/tsan.supp" run_ctest build/tsan -L concurrency

echo "== fuzz targets (10 s each)" >&2
bash scripts/fuzz.sh 10
