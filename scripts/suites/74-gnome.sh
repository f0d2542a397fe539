#!/usr/bin/env bash
# The GNOME test desktop (scripts/with-gnome: a headless GNOME Shell with
# Xwayland, run by an unprivileged user in a mount namespace of its own) and
# what the program relies on there (tests/gnome/desktop_check.sh): the
# Overview gone, zenity natively and through Xwayland typed into (Mutter's
# remote desktop, XTest) and read through AT-SPI, GNOME Terminal, the
# clipboard and the primary selection between Xwayland and native
# applications, the portal's remote desktop with its consent dialog answered
# through accessibility, and Velto's GNOME Shell extension live (the focused
# window, its frame, its activation; through the program's own client,
# gnome_probe, too), the program's client of the portal (portal_probe:
# allowed, its keys typed; Share without the tick, the wait ended at its
# bound). Then the whole inline flow through the velto program,
# signed in on the reference service, the extension enabled and the remote
# control allowed (tests/gnome/program_flow.sh): `velto --inline` in a
# native zenity (the panel at the caret, holding the keyboard, Return
# replacing through accessibility, Escape leaving the text, the focus back,
# the clipboard untouched) and in GNOME Terminal (its command line read, the
# answer typed at the prompt, the clipboard given back); and without the
# extension, the remote control declined (tests/gnome/program_gaps.sh): what
# is missing said, the panel at the bottom centre of the screen, Return
# still replacing through accessibility, nothing typed into the terminal.
# The program's runs have a network of their own (the reference service's
# fixed port). After each run, that nothing of the desktop outlived it. A run
# with failures is repeated once in a fresh desktop (these checks race real
# applications), both logs kept, and the second run counts.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
mkdir -p "$VELTO_ARTIFACTS/logs" "$VELTO_ARTIFACTS/screenshots"
size=1280x720

# The desktop's user must read what it runs, and a clone may sit where it
# cannot (under /root): the checks and the extension run from a copy.
stage=$(mktemp -d /tmp/velto-gnome-suite.XXXXXX)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/tests/support"
cp -r "$VELTO_ROOT/tests/gnome" "$stage/tests/"
cp "$VELTO_ROOT/tests/support/"*.sh "$stage/tests/support/"
mkdir -p "$stage/tests/wayland" "$stage/shots"
cp "$VELTO_ROOT/tests/wayland/panel_cards.py" "$stage/tests/wayland/"
cp -r "$VELTO_ROOT/packaging/gnome-shell/velto-windows@tryvelto.com" "$stage/"
# The program, the reference service, the build's configuration and the
# extension's client.
for built in src/platform/linux/velto service/velto-service generated/velto-config.json tests/gnome/gnome_probe \
    tests/gnome/portal_probe; do
  [ -e "$VELTO_BUILD/$built" ] && cp "$VELTO_BUILD/$built" "$stage/"
done
chmod -R a+rX "$stage"
chmod 1777 "$stage/shots"

# once_more NAME [WITH-GNOME-OPTIONS...] -- SCRIPT [ARGS...]: a run in a
# with-gnome desktop, once more in a fresh one when it failed (scripts/lib.sh).
once_more() {
  local name="$1" options=()
  shift
  while [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  velto_desktop_once_more "$name" with-gnome env VELTO_GNOME_SHOTS="$stage/shots" "$VELTO_ROOT/scripts/with-gnome" \
    --size "$size" "${options[@]}" "$@"
}

extension=(--extension "$stage/velto-windows@tryvelto.com")
start=$(date +%s)
line=$(once_more gnome "${extension[@]}" -- "$stage/tests/gnome/desktop_check.sh" "$size" "$stage/gnome_probe" \
  "$stage/portal_probe")
read -r passed _ failed _ <<<"$(tr -d ',' <<<"$line")"
if [ -x "$stage/velto" ] && [ -x "$stage/velto-service" ] && [ -f "$stage/velto-config.json" ]; then
  program=("$stage/velto" "$stage/velto-service" "$stage/velto-config.json")
  line=$(once_more gnome-program "${extension[@]}" --private-network -- "$stage/tests/gnome/program_flow.sh" \
    "${program[@]}")
  read -r p _ f _ <<<"$(tr -d ',' <<<"$line")"
  passed=$((passed + p)); failed=$((failed + f))
  line=$(once_more gnome-program-gaps --private-network -- "$stage/tests/gnome/program_gaps.sh" "${program[@]}" "$size")
  read -r p _ f _ <<<"$(tr -d ',' <<<"$line")"
  passed=$((passed + p)); failed=$((failed + f))
else
  echo "the program, the service or the configuration was not built: the program's flows are not run"
  failed=$((failed + 1))
fi
cp "$stage/shots/"*.png "$VELTO_ARTIFACTS/screenshots/" 2>/dev/null || true
echo "took $(($(date +%s) - start)) s"
echo "$passed passed, $failed failed"
