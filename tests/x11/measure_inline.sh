#!/usr/bin/env bash
# Measures the inline flow's own cost on the real desktop: second Alt release
# to the preview panel being shown, minus the flow's designed waits. Not a test.
# Usage: scripts/with-desktop tests/x11/measure_inline.sh [build dir]
set -euo pipefail
build="${1:-$(dirname "$0")/../../build}"
"$build/tests/x11/test_x11" --gtest_also_run_disabled_tests \
  --gtest_filter='InlineFlowOnX11.DISABLED_MeasureSecondAltReleaseToPanelShown' | grep MEASURE
