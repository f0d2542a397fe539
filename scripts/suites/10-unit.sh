#!/usr/bin/env bash
# GoogleTest suites of the core on the fake desktop, headless shell and manual clock.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
log="$VELTO_ARTIFACTS/logs/ctest-unit.out"
(cd "$VELTO_BUILD" && ctest -L unit -j "$VELTO_JOBS" --output-on-failure --timeout 300) 2>&1 | tee "$log"
velto_ctest_summary "$log"
