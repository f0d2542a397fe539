#!/usr/bin/env bash
# A short run of every fuzz target (scripts/fuzz --quick: an unoptimised clang
# build with AddressSanitizer and UndefinedBehaviorSanitizer), 10 seconds
# each from its seed corpus. Long runs are measurements: scripts/fuzz TARGET SECONDS.
# lane: background
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
VELTO_FUZZ_SECONDS="${VELTO_FUZZ_SECONDS:-10}" "$VELTO_ROOT/scripts/fuzz" --quick
