#!/usr/bin/env bash
# The X11 desktop backend against real applications (zenity, xterm) inside a
# private desktop; the misbehaving-desktop cases each in a desktop of its own;
# a run without any accessibility bus.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
bin="$VELTO_BUILD/tests/x11/test_x11"
mkdir -p "$VELTO_ARTIFACTS/logs"
log="$VELTO_ARTIFACTS/logs/x11.out"
if [ ! -x "$bin" ]; then
  echo "test_x11 was not built (desktop build off?)"
  echo "0 passed, 1 failed"
  exit 0
fi
: >"$log"
timeout 900 "$VELTO_ROOT/scripts/with-desktop" "$bin" --gtest_filter='-NoAccessibilityBus.*:MisbehavingX11Desktop.*' 2>&1 | tee -a "$log"
# Each fault in a desktop of its own: a case may leave a stopped clipboard
# owner or a dead accessibility bus behind.
faults=$("$bin" --gtest_list_tests --gtest_filter='MisbehavingX11Desktop.*' | grep '^  ' | sed 's/^ *//')
for fault in $faults; do
  timeout 120 "$VELTO_ROOT/scripts/with-desktop" "$bin" --gtest_filter="MisbehavingX11Desktop.$fault" 2>&1 | tee -a "$log"
done
# No accessibility bus at all: a session bus that does not exist.
timeout 120 "$VELTO_ROOT/scripts/with-desktop" env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus \
  "$bin" --gtest_filter='NoAccessibilityBus.*' 2>&1 | tee -a "$log"
passed=$(grep -c '^\[       OK \]' "$log")
failed=$(grep -c '^\[  FAILED  \] [A-Za-z_]*\.[A-Za-z_]* (' "$log")
expected=$("$bin" --gtest_list_tests | grep '^  ' | grep -vc 'DISABLED_')
missing=$((expected - passed - failed))  # crashed or timed out before reporting
((missing > 0)) && failed=$((failed + missing))
# A case that failed is run once more in a fresh desktop: these cases race
# real applications and the X server, and a shared machine can starve them.
# Both outcomes stay in the logs; a case that fails twice counts as failed.
retry=$(grep -oE '^\[  FAILED  \] [A-Za-z_0-9]+\.[A-Za-z_0-9]+ \(' "$log" | sed -E 's/^\[  FAILED  \] ([^ ]+) \(/\1/' \
  | grep -v '^NoAccessibilityBus\.' | sort -u | paste -sd: -)
if [ -n "$retry" ]; then
  rlog="$VELTO_ARTIFACTS/logs/x11-retry.out"
  echo "running once more: $retry"
  : >"$rlog"
  # The fault cases again each in a desktop of its own, the others together.
  others=$(tr ':' '\n' <<<"$retry" | grep -v '^MisbehavingX11Desktop\.' | paste -sd: -)
  [ -n "$others" ] && timeout 300 "$VELTO_ROOT/scripts/with-desktop" "$bin" --gtest_filter="$others" >>"$rlog" 2>&1
  for fault in $(tr ':' '\n' <<<"$retry" | grep '^MisbehavingX11Desktop\.'); do
    timeout 120 "$VELTO_ROOT/scripts/with-desktop" "$bin" --gtest_filter="$fault" >>"$rlog" 2>&1
  done
  cat "$rlog"
  recovered=$(grep -c '^\[       OK \]' "$rlog")
  passed=$((passed + recovered)); failed=$((failed - recovered))
fi
echo "$passed passed, $failed failed"
