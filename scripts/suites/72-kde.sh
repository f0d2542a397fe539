#!/usr/bin/env bash
# The KDE Plasma test desktop (scripts/with-kwin: a headless KWin on its
# virtual backend, with Xwayland, run by an unprivileged user) and what it
# gives the program, live (tests/kde/desktop_check.sh): the globals any
# client is offered, KWin's fake input granted through a desktop entry and
# typing into zenity, Konsole and an Xwayland zenity, AT-SPI reading them, the
# clipboard and the primary selection through data-control, a KWin script
# over D-Bus telling the active window and activating another, the GTK
# shell's panel as a layer surface at the asked place; then that nothing of
# the desktop outlived it. A run with failures is repeated once in a fresh
# desktop (these checks race real applications), both logs kept, and the
# second run counts.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
mkdir -p "$VELTO_ARTIFACTS/logs" "$VELTO_ARTIFACTS/screenshots"
size=1280x720

# The desktop's user must read what it runs, and a clone may sit where it
# cannot (under /root): the checks and the tools run from a copy.
stage=$(mktemp -d /tmp/velto-kde-suite.XXXXXX)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/tests/support" "$stage/shots"
cp -r "$VELTO_ROOT/tests/kde" "$VELTO_ROOT/tests/wayland" "$stage/tests/"
cp "$VELTO_ROOT/tests/support/desktop_script.sh" "$stage/tests/support/"
for built in tests/kde/fake_input_probe tests/wayland/shell_panel_probe; do
  [ -x "$VELTO_BUILD/$built" ] && cp "$VELTO_BUILD/$built" "$stage/"
done
chmod -R a+rX "$stage"
chmod 1777 "$stage/shots"

# Processes that still carry the run's mark (scripts/with-kwin) after it ended.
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
  VELTO_WAYLAND_SHOTS="$stage/shots" timeout 300 "$VELTO_ROOT/scripts/with-kwin" --xwayland --size "$size" "$@" \
    >"$log" 2>&1
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1)
  [ -n "$line" ] || line="0 passed, 1 failed"
  read -r p _ f _ <<<"$(tr -d ',' <<<"$line")"
  runtime=$(sed -n 's/^runtime: //p' "$log" | head -n 1)
  if [ -n "$runtime" ] && ! left_behind "$runtime" >>"$log"; then
    echo "PASS with-kwin: nothing of the desktop outlives it" >>"$log"; p=$((p + 1))
  else
    echo "FAIL with-kwin: nothing of the desktop outlives it" >>"$log"; f=$((f + 1))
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
line=$(once_more kde "$stage/tests/kde/desktop_check.sh" "$size" "$stage/fake_input_probe" "$stage/shell_panel_probe")
read -r passed _ failed _ <<<"$(tr -d ',' <<<"$line")"
# KWin's screenshots come as PPM: kept as PNG (ImageMagick), as the others are.
for shot in "$stage/shots/"*.ppm; do
  [ -f "$shot" ] && convert "$shot" "$VELTO_ARTIFACTS/screenshots/$(basename "$shot" .ppm).png" 2>/dev/null
done
echo "took $(($(date +%s) - start)) s"
echo "$passed passed, $failed failed"
