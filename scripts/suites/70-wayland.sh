#!/usr/bin/env bash
# The Wayland test desktop (scripts/with-sway: a headless sway, run by an
# unprivileged user as sway refuses root) and the program's sway IPC client
# live in it (tests/wayland/desktop_check.sh): the output, zenity as a native
# client typed into with wtype, foot, the clipboard, a screenshot, the focused
# view and focusing by container id; then that nothing of the desktop outlived
# it. Then the GTK shell as a native Wayland client (tests/wayland/shell_check.sh
# with shell_panel_probe): its panel as a layer surface at the asked place,
# the keys it takes while shown and gives back, a normal window focused.
# Then the whole inline flow through the velto program, signed in on the
# reference service (tests/wayland/program_flow.sh): `velto --inline` in
# zenity, a Qt 5 editor and foot, the panel below and above its caret with
# exactly one card on it, Return, Escape, the clipboard given back. A
# run with failures is repeated once in a fresh desktop (these checks race
# real applications), both logs kept, and the second run counts.
# Then the platform's Wayland pieces in a desktop of their own, with Xwayland
# (test_wayland: the selections through data-control, the virtual keyboard,
# the Wayland desktop made of them beside an Xwayland client); a case that
# fails is run once more in a fresh desktop, and counts as failed when it
# fails twice.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
mkdir -p "$VELTO_ARTIFACTS/logs" "$VELTO_ARTIFACTS/screenshots"
size=1280x720

# The desktop's user must read what it runs, and a clone may sit where it
# cannot (under /root): the checks and the probe run from a copy.
stage=$(mktemp -d /tmp/velto-wayland-suite.XXXXXX)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/tests/support" "$stage/shots"
cp -r "$VELTO_ROOT/tests/wayland" "$stage/tests/"
cp "$VELTO_ROOT/tests/support/desktop_script.sh" "$stage/tests/support/"
probe="$VELTO_BUILD/tests/wayland/sway_probe"
[ -x "$probe" ] && cp "$probe" "$stage/sway_probe"
panel_probe="$VELTO_BUILD/tests/wayland/shell_panel_probe"
[ -x "$panel_probe" ] && cp "$panel_probe" "$stage/shell_panel_probe"
# The program, the reference service and the build's configuration, for the
# whole inline flow (program_flow.sh).
for built in src/platform/linux/velto service/velto-service generated/velto-config.json; do
  [ -e "$VELTO_BUILD/$built" ] && cp "$VELTO_BUILD/$built" "$stage/"
done
pieces="$VELTO_BUILD/tests/wayland/test_wayland"
[ -x "$pieces" ] && cp "$pieces" "$stage/test_wayland"
chmod -R a+rX "$stage"
chmod 1777 "$stage/shots"

# Processes that still carry the run's mark (scripts/with-sway) after it ended.
left_behind() {  # left_behind RUNTIME-DIR
  local pid found=0
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    if { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "VELTO_WAYLAND_RUN=$1"; then
      echo "  left behind: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"; found=1
    fi
  done
  return $((!found))
}

run() {  # run LOG SCRIPT [ARGS...]: one run; prints its "N passed, N failed" line
  local log="$1" line runtime p f
  shift
  VELTO_WAYLAND_SHOTS="$stage/shots" timeout 300 "$VELTO_ROOT/scripts/with-sway" --size "$size" "$@" >"$log" 2>&1
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1)
  [ -n "$line" ] || line="0 passed, 1 failed"
  read -r p _ f _ <<<"$(tr -d ',' <<<"$line")"
  runtime=$(sed -n 's/^runtime: //p' "$log" | head -n 1)
  if [ -n "$runtime" ] && ! left_behind "$runtime" >>"$log"; then
    echo "PASS with-sway: nothing of the desktop outlives it" >>"$log"; p=$((p + 1))
  else
    echo "FAIL with-sway: nothing of the desktop outlives it" >>"$log"; f=$((f + 1))
  fi
  grep -E '^(PASS|FAIL) |^  ' "$log" >&2
  echo "$p passed, $f failed"
}

# once_more NAME SCRIPT [ARGS...]: a run, and a second in a fresh desktop
# when the first failed; prints the counting run's "N passed, N failed".
once_more() {
  local name="$1" line
  shift
  line=$(run "$VELTO_ARTIFACTS/logs/$name.out" "$@")
  if [[ ! "$line" =~ ^[0-9]+\ passed,\ 0\ failed$ ]]; then
    echo "running $name once more in a fresh desktop (first run: $line)" >&2
    line=$(run "$VELTO_ARTIFACTS/logs/$name-retry.out" "$@")
  fi
  echo "$line"
}

start=$(date +%s)
line=$(once_more wayland "$stage/tests/wayland/desktop_check.sh" "$size" "$stage/sway_probe")
read -r passed _ failed _ <<<"$(tr -d ',' <<<"$line")"
line=$(once_more wayland-shell "$stage/tests/wayland/shell_check.sh" "$stage/shell_panel_probe")
read -r p _ f _ <<<"$(tr -d ',' <<<"$line")"
passed=$((passed + p)); failed=$((failed + f))
if [ -x "$stage/velto" ] && [ -x "$stage/velto-service" ] && [ -f "$stage/velto-config.json" ]; then
  line=$(once_more wayland-program "$stage/tests/wayland/program_flow.sh" "$stage/velto" "$stage/velto-service" \
    "$stage/velto-config.json")
  read -r p _ f _ <<<"$(tr -d ',' <<<"$line")"
else
  echo "the program, the service or the configuration was not built: the program's flow is not run"
  p=0; f=1
fi
passed=$((passed + p)); failed=$((failed + f))
cp "$stage/shots/"*.png "$VELTO_ARTIFACTS/screenshots/" 2>/dev/null || true

# The Wayland pieces of the platform: "N passed, N failed" of the GoogleTest
# cases; a case that crashed or hung before reporting counts as failed.
pieces() {  # pieces LOG [GTEST-FILTER]
  local log="$1" filter="${2:-*}" p f expected
  timeout 300 "$VELTO_ROOT/scripts/with-sway" --xwayland --size "$size" "$stage/test_wayland" --gtest_filter="$filter" \
    >"$log" 2>&1
  p=$(grep -c '^\[       OK \]' "$log")
  f=$(grep -c '^\[  FAILED  \] [A-Za-z_0-9]*\.[A-Za-z_0-9]* (' "$log")
  expected=$("$stage/test_wayland" --gtest_list_tests --gtest_filter="$filter" | grep -c '^  ')
  ((expected > p + f)) && f=$((expected - p))
  echo "$p passed, $f failed"
}
if [ ! -x "$stage/test_wayland" ]; then
  echo "test_wayland was not built (no wayland-client, xkbcommon or wayland-scanner?)"
  failed=$((failed + 1))
else
  plog="$VELTO_ARTIFACTS/logs/wayland-pieces.out"
  read -r p _ f _ <<<"$(pieces "$plog" | tr -d ',')"
  grep -E '^\[ +(OK|FAILED) +\] [A-Za-z_0-9]+\.' "$plog" >&2
  if ((f > 0)); then
    retry=$(grep -oE '^\[  FAILED  \] [A-Za-z_0-9]+\.[A-Za-z_0-9]+ \(' "$plog" | sed -E 's/^\[  FAILED  \] ([^ ]+) \(/\1/' \
      | sort -u | paste -sd: -)
    # Cases that never reported (a crash) are not named: run them all again.
    [ -n "$retry" ] && (( f == $(tr ':' '\n' <<<"$retry" | wc -l) )) || retry="*"
    echo "running once more in a fresh desktop: $retry"
    read -r rp _ rf _ <<<"$(pieces "$VELTO_ARTIFACTS/logs/wayland-pieces-retry.out" "$retry" | tr -d ',')"
    if [ "$retry" = "*" ]; then p=$rp; f=$rf; else p=$((p + rp)); f=$rf; fi
  fi
  passed=$((passed + p)); failed=$((failed + f))
fi
echo "took $(($(date +%s) - start)) s"
echo "$passed passed, $failed failed"
