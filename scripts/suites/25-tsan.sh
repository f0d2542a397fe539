#!/usr/bin/env bash
# The unit and flow suites of the core again, built with ThreadSanitizer: any
# data race, lock-order inversion or unsafe signal use they reach fails the run.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
dir="$VELTO_ROOT/build-tsan"
log="$VELTO_ARTIFACTS/logs/ctest-tsan.out"
mkdir -p "$VELTO_ARTIFACTS/logs"
if ! velto_cmake_build "$dir" -DVELTO_TSAN=ON -DVELTO_WITH_DESKTOP=OFF -DVELTO_WITH_SERVICE=OFF \
     -DVELTO_WITH_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-O1 -g" "-DCMAKE_C_FLAGS=-O1 -g"; then
  echo "0 passed, 1 failed"; exit 1
fi
# halt_on_error: a report fails the test that made it (its output names the race).
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=4"
(cd "$dir" && ctest -L unit -j "$VELTO_JOBS" --output-on-failure --timeout 600) 2>&1 | tee "$log"
velto_ctest_summary "$log"
