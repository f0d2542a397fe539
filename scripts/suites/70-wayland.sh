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
cp "$VELTO_ROOT/tests/support/"*.sh "$stage/tests/support/"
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

# once_more NAME SCRIPT [ARGS...]: a run in a with-sway desktop, once more
# in a fresh one when it failed (scripts/lib.sh).
once_more() {
  local name="$1"
  shift
  velto_desktop_once_more "$name" with-sway env VELTO_WAYLAND_SHOTS="$stage/shots" "$VELTO_ROOT/scripts/with-sway" \
    --size "$size" "$@"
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

if [ ! -x "$stage/test_wayland" ]; then
  echo "test_wayland was not built (no wayland-client, xkbcommon or wayland-scanner?)"
  failed=$((failed + 1))
else
  # The pieces with Xwayland beside them; a failed case once more (scripts/lib.sh).
  read -r p _ f _ <<<"$(velto_desktop_gtest_once_more wayland-pieces '*' "$stage/test_wayland" \
    "$VELTO_ROOT/scripts/with-sway" --xwayland --size "$size" | tr -d ',')"
  passed=$((passed + p)); failed=$((failed + f))
fi
echo "took $(($(date +%s) - start)) s"
echo "$passed passed, $failed failed"
