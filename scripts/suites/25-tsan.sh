#!/usr/bin/env bash
# The unit and flow suites again, built with ThreadSanitizer together with the
# desktop, then the live desktop tests in that same build: the X11 desktop
# against real applications (test_x11 under scripts/with-desktop: the event
# tap, the selection server, the accessibility thread), the Wayland pieces
# (test_wayland under scripts/with-sway: data-control, the virtual keyboard)
# and KDE's (test_kde under scripts/with-kwin: fake input, KWin's scripting
# answering on a thread of its own).
# Any data race, lock-order inversion or unsafe signal use they reach fails the
# run. GTK, GLib and D-Bus are not instrumented: tests/tsan.supp silences only
# reports wholly inside them, each entry saying why. Only the test programs
# are built (not the program and its front end), to keep the suite short.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
dir="$VELTO_ROOT/build-tsan"
logs="$VELTO_ARTIFACTS/logs"
log="$logs/ctest-tsan.out"
mkdir -p "$logs"
if ! cmake -S "$VELTO_ROOT" -B "$dir" -G Ninja -DVELTO_TSAN=ON -DVELTO_WERROR=ON -DVELTO_WITH_SERVICE=OFF \
     -DVELTO_WITH_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-O1 -g" "-DCMAKE_C_FLAGS=-O1 -g" >/dev/null; then
  echo "0 passed, 1 failed"; exit 1
fi
# The test programs (the unit cases' and the two live ones) and velto-cli, which
# the command-line cases run; not the GTK program and its front end.
mapfile -t targets < <(cmake --build "$dir" --target help | grep -oE '\btest_[a-z0-9_]+' | sort -u)
targets+=(velto-cli)
if ! cmake --build "$dir" -j "$VELTO_JOBS" --target "${targets[@]}"; then
  echo "0 passed, 1 failed"; exit 1
fi
# halt_on_error: a report fails the test that made it (its output names the race).
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=4:suppressions=$VELTO_ROOT/tests/tsan.supp"
(cd "$dir" && ctest -L unit -j "$VELTO_JOBS" --output-on-failure --timeout 600) 2>&1 | tee "$log"
read -r passed failed <<<"$(velto_ctest_summary "$log" | tr -d ',' | awk '{print $1, $3}')"

# A live case passes when gtest says so and ThreadSanitizer reported nothing.
live() {  # live NAME LOG: counts the cases of one live run
  local p f
  p=$(grep -c '^\[       OK \]' "$2")
  f=$(grep -c '^\[  FAILED  \] [A-Za-z_0-9]*\.[A-Za-z_0-9]* (' "$2")
  if grep -q 'WARNING: ThreadSanitizer' "$2"; then
    echo "FAIL $1: ThreadSanitizer reported (see $2)"; f=$((f + 1))
  elif ((p == 0)); then
    echo "FAIL $1: no case ran (see $2)"; f=$((f + 1))
  fi
  passed=$((passed + p)); failed=$((failed + f))
  echo "$1: $p passed, $f failed"
}
# The faults each need a desktop of their own (suite 60-x11) and the run
# without a bus needs none: the cases here are the ones sharing one desktop.
# Two cases check something other than threads and cannot hold under this
# build: the menu-bar application the Alt case drives is itself built with
# the sanitizer and never maps its window in time, and a killed xclip's
# error reads "Broken pipe" here. Suite 60-x11 runs both.
timeout 600 "$VELTO_ROOT/scripts/with-desktop" "$dir/tests/x11/test_x11" \
  --gtest_filter='-NoAccessibilityBus.*:MisbehavingX11Desktop.*:CoreOnX11.AltKeepsItsMeaningInAGtkApplicationWithAMenuBar:Clipboard.AKilledXclipIsAFailedWriteAndALateOwnerSpoilsNoLaterSnapshot' \
  >"$logs/tsan-x11.out" 2>&1
live "x11 (TSan)" "$logs/tsan-x11.out"
# scripts/with-sway runs the desktop as an unprivileged user: the test from a copy it can read.
stage=$(mktemp -d /tmp/velto-tsan-wayland.XXXXXX)
trap 'rm -rf "$stage"' EXIT
cp "$dir/tests/wayland/test_wayland" "$VELTO_ROOT/tests/tsan.supp" "$stage/"
[ -x "$dir/tests/kde/test_kde" ] && cp "$dir/tests/kde/test_kde" "$stage/"
chmod -R a+rX "$stage"
TSAN_OPTIONS="${TSAN_OPTIONS%:suppressions=*}:suppressions=$stage/tsan.supp" \
  timeout 600 "$VELTO_ROOT/scripts/with-sway" --xwayland --size 1280x720 "$stage/test_wayland" >"$logs/tsan-wayland.out" 2>&1
live "wayland (TSan)" "$logs/tsan-wayland.out"
# The KDE parts (KWin runs at the size the cases expect).
TSAN_OPTIONS="${TSAN_OPTIONS%:suppressions=*}:suppressions=$stage/tsan.supp" \
  timeout 600 "$VELTO_ROOT/scripts/with-kwin" --xwayland --size 1280x720 "$stage/test_kde" >"$logs/tsan-kde.out" 2>&1
live "kde (TSan)" "$logs/tsan-kde.out"
echo "$passed passed, $failed failed"
