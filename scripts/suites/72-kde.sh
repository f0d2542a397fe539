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
cp "$VELTO_ROOT/tests/support/"*.sh "$stage/tests/support/"
for built in tests/kde/fake_input_probe tests/wayland/shell_panel_probe tests/kde/test_kde tests/wayland/test_wayland \
    src/platform/linux/velto service/velto-service generated/velto-config.json; do
  [ -e "$VELTO_BUILD/$built" ] && cp "$VELTO_BUILD/$built" "$stage/"
done
chmod -R a+rX "$stage"
chmod 1777 "$stage/shots"

# once_more NAME SCRIPT [ARGS...]: a run in a with-kwin desktop (with
# Xwayland), once more in a fresh one when it failed (scripts/lib.sh).
once_more() {
  local name="$1"
  shift
  velto_desktop_once_more "$name" with-kwin env VELTO_WAYLAND_SHOTS="$stage/shots" "$VELTO_ROOT/scripts/with-kwin" \
    --xwayland --size "$size" "$@"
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

# The parts in desktops of their own; a failed case once more (scripts/lib.sh).
for piece in "kde-pieces test_kde *" "kde-selections test_wayland WaylandSelections.*"; do
  read -r name binary filter <<<"$piece"
  if [ ! -x "$stage/$binary" ]; then
    echo "$binary was not built (no wayland-client, xkbcommon or wayland-scanner?)"
    failed=$((failed + 1))
    continue
  fi
  read -r p _ f _ <<<"$(velto_desktop_gtest_once_more "$name" "$filter" "$stage/$binary" \
    "$VELTO_ROOT/scripts/with-kwin" --xwayland --size "$size" | tr -d ',')"
  passed=$((passed + p)); failed=$((failed + f))
done
# KWin's screenshots come as PPM: kept as PNG (ImageMagick), as the others are.
for shot in "$stage/shots/"*.ppm; do
  [ -f "$shot" ] && convert "$shot" "$VELTO_ARTIFACTS/screenshots/$(basename "$shot" .ppm).png" 2>/dev/null
done
echo "took $(($(date +%s) - start)) s"
echo "$passed passed, $failed failed"
