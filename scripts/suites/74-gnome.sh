#!/usr/bin/env bash
# The GNOME test desktop (scripts/with-gnome: a headless GNOME Shell with
# Xwayland, run by an unprivileged user in a mount namespace of its own) and
# what the program relies on there (tests/gnome/desktop_check.sh): the
# Overview gone, zenity natively and through Xwayland typed into (Mutter's
# remote desktop, XTest) and read through AT-SPI, GNOME Terminal, the
# clipboard and the primary selection between Xwayland and native
# applications, the portal's remote desktop with its consent dialog answered
# through accessibility, and Velto's GNOME Shell extension live (the focused
# window, its frame, its activation); then that nothing of the desktop
# outlived it. A run with failures is repeated once in a fresh desktop (these
# checks race real applications), both logs kept, and the second run counts.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
mkdir -p "$VELTO_ARTIFACTS/logs"
size=1280x720

# The desktop's user must read what it runs, and a clone may sit where it
# cannot (under /root): the checks and the extension run from a copy.
stage=$(mktemp -d /tmp/velto-gnome-suite.XXXXXX)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/tests/support"
cp -r "$VELTO_ROOT/tests/gnome" "$stage/tests/"
cp "$VELTO_ROOT/tests/support/desktop_script.sh" "$stage/tests/support/"
cp -r "$VELTO_ROOT/packaging/gnome-shell/velto-windows@tryvelto.com" "$stage/"
chmod -R a+rX "$stage"

# Processes that still carry the run's mark (scripts/with-gnome) after it ended.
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
  timeout 300 "$VELTO_ROOT/scripts/with-gnome" --size "$size" --extension "$stage/velto-windows@tryvelto.com" "$@" \
    >"$log" 2>&1
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1)
  [ -n "$line" ] || line="0 passed, 1 failed"
  read -r p _ f _ <<<"$(tr -d ',' <<<"$line")"
  runtime=$(sed -n 's/^runtime: //p' "$log" | head -n 1)
  if [ -n "$runtime" ] && ! left_behind "$runtime" >>"$log"; then
    echo "PASS with-gnome: nothing of the desktop outlives it" >>"$log"; p=$((p + 1))
  else
    echo "FAIL with-gnome: nothing of the desktop outlives it" >>"$log"; f=$((f + 1))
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
line=$(once_more gnome "$stage/tests/gnome/desktop_check.sh" "$size")
read -r passed _ failed _ <<<"$(tr -d ',' <<<"$line")"
echo "took $(($(date +%s) - start)) s"
echo "$passed passed, $failed failed"
