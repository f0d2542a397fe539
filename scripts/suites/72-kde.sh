#!/usr/bin/env bash
# The KDE Plasma test desktop (scripts/with-kwin: a headless KWin on its
# virtual backend, with Xwayland, run by an unprivileged user) and what it
# gives the program, live (tests/kde/desktop_check.sh): the globals any
# client is offered, KWin's fake input granted through a desktop entry and
# typing into zenity, Konsole and an Xwayland zenity, AT-SPI reading them, the
# clipboard and the primary selection through data-control, a KWin script
# over D-Bus telling the active window and activating another, the GTK
# shell's panel as a layer surface at the asked place; then that nothing of
# the desktop outlived it. Then the whole inline flow through the velto
# program on KDE's desktop, signed in on the reference service
# (tests/kde/program_flow.sh): `velto --inline` in zenity (the panel at the
# caret, below and above it, Return, Escape) and in Konsole (the answer typed
# in at the prompt through fake input), the focus and the clipboard given
# back. A run with failures is repeated once in a fresh desktop (these checks
# race real applications), both logs kept, and the second run counts. Then
# the parts in a desktop of their own (test_kde: fake input, KWin's
# scripting, the desktop made of them; test_wayland's selections through
# data-control, on KWin); a case that fails is run once more in a fresh
# desktop, and counts as failed when it fails twice.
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
for built in tests/kde/fake_input_probe tests/wayland/shell_panel_probe tests/kde/test_kde tests/wayland/test_wayland \
    src/platform/linux/velto service/velto-service generated/velto-config.json; do
  [ -e "$VELTO_BUILD/$built" ] && cp "$VELTO_BUILD/$built" "$stage/"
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
if [ -x "$stage/velto" ] && [ -x "$stage/velto-service" ] && [ -f "$stage/velto-config.json" ]; then
  line=$(once_more kde-program "$stage/tests/kde/program_flow.sh" "$stage/velto" "$stage/velto-service" \
    "$stage/velto-config.json" "$stage/fake_input_probe")
  read -r p _ f _ <<<"$(tr -d ',' <<<"$line")"
else
  echo "the program, the service or the configuration was not built: the program's flow is not run"
  p=0; f=1
fi
passed=$((passed + p)); failed=$((failed + f))

# The parts: "N passed, N failed" of a GoogleTest binary's cases; a case that
# crashed or hung before reporting counts as failed.
pieces() {  # pieces BINARY LOG [GTEST-FILTER]
  local binary="$1" log="$2" filter="${3:-*}" p f expected
  timeout 300 "$VELTO_ROOT/scripts/with-kwin" --xwayland --size "$size" "$binary" --gtest_filter="$filter" \
    >"$log" 2>&1
  p=$(grep -c '^\[       OK \]' "$log")
  f=$(grep -c '^\[  FAILED  \] [A-Za-z_0-9]*\.[A-Za-z_0-9]* (' "$log")
  expected=$("$binary" --gtest_list_tests --gtest_filter="$filter" | grep -c '^  ')
  ((expected > p + f)) && f=$((expected - p))
  echo "$p passed, $f failed"
}
# pieces_once_more NAME BINARY FILTER: a run, the failed cases once more.
pieces_once_more() {
  local name="$1" binary="$2" filter="$3" plog retry p f rp rf
  plog="$VELTO_ARTIFACTS/logs/$name.out"
  read -r p _ f _ <<<"$(pieces "$binary" "$plog" "$filter" | tr -d ',')"
  grep -E '^\[ +(OK|FAILED) +\] [A-Za-z_0-9]+\.' "$plog" >&2
  if ((f > 0)); then
    retry=$(grep -oE '^\[  FAILED  \] [A-Za-z_0-9]+\.[A-Za-z_0-9]+ \(' "$plog" | sed -E 's/^\[  FAILED  \] ([^ ]+) \(/\1/' \
      | sort -u | paste -sd: -)
    # Cases that never reported (a crash) are not named: run them all again.
    [ -n "$retry" ] && (( f == $(tr ':' '\n' <<<"$retry" | wc -l) )) || retry="$filter"
    echo "running once more in a fresh desktop: $retry" >&2
    read -r rp _ rf _ <<<"$(pieces "$binary" "$VELTO_ARTIFACTS/logs/$name-retry.out" "$retry" | tr -d ',')"
    if [ "$retry" = "$filter" ]; then p=$rp; f=$rf; else p=$((p + rp)); f=$rf; fi
  fi
  echo "$p passed, $f failed"
}
for piece in "kde-pieces test_kde *" "kde-selections test_wayland WaylandSelections.*"; do
  read -r name binary filter <<<"$piece"
  if [ ! -x "$stage/$binary" ]; then
    echo "$binary was not built (no wayland-client, xkbcommon or wayland-scanner?)"
    failed=$((failed + 1))
    continue
  fi
  read -r p _ f _ <<<"$(pieces_once_more "$name" "$stage/$binary" "$filter" | tr -d ',')"
  passed=$((passed + p)); failed=$((failed + f))
done
# KWin's screenshots come as PPM: kept as PNG (ImageMagick), as the others are.
for shot in "$stage/shots/"*.ppm; do
  [ -f "$shot" ] && convert "$shot" "$VELTO_ARTIFACTS/screenshots/$(basename "$shot" .ppm).png" 2>/dev/null
done
echo "took $(($(date +%s) - start)) s"
echo "$passed passed, $failed failed"
