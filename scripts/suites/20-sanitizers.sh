#!/usr/bin/env bash
# The unit suites again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
# lane: background
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
dir="$VELTO_ROOT/build-asan"
log="$VELTO_ARTIFACTS/logs/ctest-asan.out"
if ! velto_cmake_build "$dir" -DVELTO_SANITIZE=ON -DVELTO_WITH_DESKTOP=OFF -DVELTO_WITH_SERVICE=OFF \
     -DVELTO_WITH_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug; then
  echo "0 passed, 1 failed"; exit 1
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$dir" && ctest -L unit -j "$VELTO_JOBS" --output-on-failure --timeout 600) 2>&1 | tee "$log"
velto_ctest_summary "$log"
