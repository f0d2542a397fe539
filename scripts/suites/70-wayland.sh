#!/usr/bin/env bash
# The Wayland test desktop (scripts/with-sway: a headless sway, run by an
# unprivileged user as sway refuses root) and the program's sway IPC client
# live in it (tests/wayland/desktop_check.sh): the output, zenity as a native
# client typed into with wtype, foot, the clipboard, a screenshot, the focused
# view and focusing by container id; then that nothing of the desktop outlived
# it. A run with failures is repeated once in a fresh desktop (these checks
# race real applications), both logs kept, and the second run counts.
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

run() {  # run LOG: one run; prints its "N passed, N failed" line
  local log="$1" line runtime p f
  VELTO_WAYLAND_SHOTS="$stage/shots" timeout 300 "$VELTO_ROOT/scripts/with-sway" --size "$size" \
    "$stage/tests/wayland/desktop_check.sh" "$size" "$stage/sway_probe" >"$log" 2>&1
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

start=$(date +%s)
line=$(run "$VELTO_ARTIFACTS/logs/wayland.out")
if [[ ! "$line" =~ ^[0-9]+\ passed,\ 0\ failed$ ]]; then
  echo "running once more in a fresh desktop (first run: $line)"
  line=$(run "$VELTO_ARTIFACTS/logs/wayland-retry.out")
fi
cp "$stage/shots/"*.png "$VELTO_ARTIFACTS/screenshots/" 2>/dev/null || true
echo "took $(($(date +%s) - start)) s"
echo "$line"
