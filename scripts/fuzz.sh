#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address + undefined sanitizers) and
# runs each for a bounded time on a scratch copy of its committed seed corpus.
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 10; CI uses the default)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test
seconds=${1:-10}
CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSITEGAUGE_FUZZ=ON -DSITEGAUGE_TESTS=OFF -DSITEGAUGE_SANITIZE=address,undefined >/dev/null
cmake --build build/fuzz -j "$(nproc)" --target flags_fuzz url_fuzz html_fuzz sitemap_fuzz json_fuzz report_fuzz response_fuzz 2>&1 |
  { grep -v -E '^\[ *[0-9]+%\] (Building|Linking)|^\[ *[0-9]+%\] Built target|^Consolidate|^Scanning' || true; }

failed=0
passed=0
for target in flags url html sitemap json report response; do
  work=$(mktemp -d)
  cp -r "fuzz/corpus/$target/." "$work/"
  # Every committed input first (seeds and regressions), then new inputs for a while.
  if ! build/fuzz/fuzz/${target}_fuzz -runs=0 "fuzz/corpus/$target" >"$work.log" 2>&1 ||
     ! build/fuzz/fuzz/${target}_fuzz -max_total_time="$seconds" -max_len=65536 -timeout=10 \
         -rss_limit_mb=2048 -artifact_prefix="$work/" "$work" >>"$work.log" 2>&1; then
    echo "fuzz: $target FAILED; last lines of its log:" >&2
    tail -n 30 "$work.log" >&2
    ls "$work"/crash-* "$work"/timeout-* "$work"/oom-* 2>/dev/null >&2 || true
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
    echo "fuzz: $target ok ($(grep -o 'Done [0-9]* runs in [0-9]* second' "$work.log" | tail -n 1 || true))" >&2
  fi
  rm -rf "$work" "$work.log"
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
