#!/usr/bin/env bash
# The GTK shell as a native Wayland client, live in the headless sway
# (scripts/with-sway): while zenity has the focus, the shell's panel (made as
# the program makes its inline preview, through shell_panel_probe) shows as a
# layer surface exactly where it was asked, outside the layout tree, shrinking
# and growing in place while shown (as it follows its card); the keys
# typed while it is shown reach the shell's local key monitor, once each, and
# not zenity; hidden, it is gone from the screen and zenity has the keyboard
# and the focus again; shown again elsewhere, also on a second output, it lies
# at the new place; a normal window of the shell comes up focused with the
# application id as its app_id.
# Usage (inside scripts/with-sway): shell_check.sh PATH/TO/shell_panel_probe
# Ends with "N passed, N failed". VELTO_WAYLAND_SHOTS: a folder for the screenshot.
set -uo pipefail
probe="$1"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/desktop_script.sh"
echo "runtime: ${XDG_RUNTIME_DIR:-}"
[ -x "$probe" ] || { echo "FAIL shell_panel_probe was not built: $probe"; echo "0 passed, 1 failed"; exit 0; }

# One line per view of the layout tree: APP_ID FOCUSED URGENT
views() {
  swaymsg -t get_tree -r | python3 -c '
import json, sys
def walk(node):
    if node.get("shell") or node.get("app_id"):
        print(node.get("app_id") or "-", "focused" if node.get("focused") else "-",
              "urgent" if node.get("urgent") else "-")
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child)
walk(json.load(sys.stdin))'
}
is_focused() { [ "$(views | awk '$2 == "focused" { print $1 }')" = "$1" ]; }
field_is() { [ "$(python3 "$here/atspi_text.py" zenity 2>/dev/null)" = "$1" ]; }
# The colour of one pixel of the output, "R G B" (grim's PPM of a 1x1 region).
color_at() {
  grim -g "$1,$2 1x1" -t ppm - 2>/dev/null | python3 -c '
import sys
data = sys.stdin.buffer.read()
fields, pos = [], 0
while len(fields) < 4:  # magic, width, height, maximum
    while data[pos:pos + 1].isspace(): pos += 1
    end = pos
    while not data[end:end + 1].isspace(): end += 1
    fields.append(data[pos:end]); pos = end
pixel = data[pos + 1:pos + 4]
print(*pixel)'
}
is_panel_colour() { [ "$(color_at "$1" "$2")" = "255 0 255" ]; }
# The panel covers exactly X Y W H: its corners are its colour, the pixels
# just outside each edge are not (a panel that kept an earlier, larger size
# fails here).
panel_covers() {  # panel_covers X Y W H
  local x=$1 y=$2 w=$3 h=$4
  is_panel_colour "$x" "$y" && is_panel_colour $((x + w - 1)) $((y + h - 1)) \
    && is_panel_colour $((x + w / 2)) $((y + h / 2)) \
    && ! is_panel_colour $((x - 1)) "$y" && ! is_panel_colour "$x" $((y - 1)) \
    && ! is_panel_colour $((x + w)) $((y + h - 1)) && ! is_panel_colour $((x + w - 1)) $((y + h))
}
panel_gone() {  # panel_gone X Y W H
  ! is_panel_colour "$1" "$2" && ! is_panel_colour $(($1 + $3 / 2)) $(($2 + $4 / 2))
}
said() { grep -qxF "$1" "$tmp/probe.out"; }
count_said() { grep -cxF "$1" "$tmp/probe.out"; }

# A second output right of the first and lower: a panel asked for a point on
# it must lie there, by margins from that output's corner.
swaymsg create_output >/dev/null && swaymsg output HEADLESS-2 mode 800x600 position 1280 100 >/dev/null
swaymsg focus output HEADLESS-1 >/dev/null

# --- an application the user types in ----------------------------------------------
GDK_BACKEND=wayland zenity --entry --title="Shell check" --text="Type here" >"$tmp/zenity.out" 2>"$tmp/zenity.err" &
zpid=$!
pids+=("$zpid")
wait_for 20 is_focused zenity || echo "  zenity did not come up focused"
wait_for 10 field_is "" || true
wtype "before"
wait_for 10 field_is "before" || echo "  zenity's field: $(python3 "$here/atspi_text.py" zenity 2>&1)"

# --- the shell ------------------------------------------------------------------------
mkfifo "$tmp/probe.in"
"$probe" <"$tmp/probe.in" >"$tmp/probe.out" 2>"$tmp/probe.err" &
pids+=($!)
exec 3>"$tmp/probe.in"
send() { echo "$*" >&3; }
check "shell: a native Wayland client in a Wayland session whose compositor has layer surfaces" \
  eval 'wait_for 20 said ready && said "backend wayland"'
# The panel's page loads while it is hidden, as the program's does.
sleep 2

px=300; py=200; pw=240; ph=120
send panel $px $py $pw $ph
check "panel: shows exactly at ${px},${py} ${pw}x$ph (screenshot)" wait_for 10 panel_covers $px $py $pw $ph
grim "$tmp/panel.png" 2>/dev/null
if [ -n "${VELTO_WAYLAND_SHOTS:-}" ] && [ -w "${VELTO_WAYLAND_SHOTS}" ]; then
  cp "$tmp/panel.png" "$VELTO_WAYLAND_SHOTS/wayland-panel.png" 2>/dev/null
fi
views | sed 's/^/  view: /'
# A panel follows its card while shown: it shrinks and grows in place.
send panel $px $py $pw 50
check "panel: shrunk while shown to ${pw}x50, nothing of the larger one left" \
  eval "wait_for 10 panel_covers $px $py $pw 50 && panel_gone $px $((py + 60)) $pw 40"
send panel $px $py $pw $ph
check "panel: grown again to ${pw}x$ph" wait_for 10 panel_covers $px $py $pw $ph
check "panel: a layer surface, not a window of the layout (zenity is its only view)" \
  eval '[ "$(views | awk "{ print \$1 }" | sort -u)" = zenity ]'
# While the panel has the keyboard sway marks no view focused and tells
# zenity it is not activated; what counts is that zenity gets both back when
# the panel goes (below).
zenity_active() { [ "$(python3 "$here/atspi_text.py" --active zenity 2>/dev/null)" = active ]; }
echo "  while the panel is shown, zenity's window is $(python3 "$here/atspi_text.py" --active zenity 2>&1)"

wtype -k Return
check "panel: Return typed while it is shown reaches the local key monitor" wait_for 5 said "key down Return"
sleep 0.5
# The page does not handle it, and WebKit hands it back to the window: the
# monitor must still see one press and one release.
check "panel: ...once (one press, one release)" \
  eval '[ "$(count_said "key down Return") $(count_said "key up Return")" = "1 1" ]'
wtype -k Escape
check "panel: so does Escape" wait_for 5 said "key down Escape"
# zenity would have ended on Return had the key gone to it.
zenity_untouched() { kill -0 "$zpid" 2>/dev/null && field_is "before"; }
check "panel: the keys do not reach zenity (still open, its text unchanged)" zenity_untouched

send hide
check "hide: the panel is gone from the screen" wait_for 10 panel_gone $px $py $pw $ph
keys_seen=$(grep -c '^key ' "$tmp/probe.out")
wtype " after"
check "hide: zenity has the keyboard again (what is typed arrives)" wait_for 10 field_is "before after"
check "hide: zenity is the focused view again, its window active" eval 'is_focused zenity && wait_for 5 zenity_active'
check "hide: the local key monitor saw none of it" eval '[ "$(grep -c "^key " "$tmp/probe.out")" = "$keys_seen" ]'

# Shown again elsewhere: the same surface, moved by its margins.
qx=700; qy=420; qw=260; qh=90
send panel $qx $qy $qw $qh
check "panel: shown again at ${qx},${qy} ${qw}x$qh, not at the old place" \
  eval "wait_for 10 panel_covers $qx $qy $qw $qh && panel_gone $px $py $pw $ph"
returns=$(count_said "key down Return")
wtype -k Return
check "panel: shown again, it takes the keyboard again" wait_for 5 eval '(( $(count_said "key down Return") > returns ))'
send hide
wait_for 10 panel_gone $qx $qy $qw $qh
wtype "!"
check "hide: the keyboard goes back to zenity again" wait_for 10 field_is "before after!"

# On the second output: the monitor holding the point, the margins from its corner.
rx=1430; ry=180; rw=200; rh=80
send panel $rx $ry $rw $rh
check "panel: on the second output at ${rx},${ry} ${rw}x$rh (the monitor holding the point)" \
  eval "wait_for 10 panel_covers $rx $ry $rw $rh && panel_gone $((rx - 1280)) $((ry - 100)) $rw $rh"
send hide
wait_for 10 panel_gone $rx $ry $rw $rh

# --- a normal window ------------------------------------------------------------------
send settings
check "window: a normal window of the shell comes up focused, its app_id the application id" \
  eval 'wait_for 10 said focused && wait_for 10 is_focused com.tryvelto.velto.WaylandProbe'

send quit
wait_for 10 eval '! kill -0 ${pids[-1]} 2>/dev/null' || true
if [ -s "$tmp/probe.err" ]; then sed 's/^/  probe: /' "$tmp/probe.err" | grep -v "^  probe: $" | head -n 20; fi
sed 's/^/  probe says: /' "$tmp/probe.out" | head -n 30
echo "$passed passed, $failed failed"
