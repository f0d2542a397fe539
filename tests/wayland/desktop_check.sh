#!/usr/bin/env bash
# What the Wayland test desktop (scripts/with-sway) must give the tests, each
# checked against the real compositor and applications: the output of the asked
# size, a GTK application as a native Wayland client that wtype types into
# (read back through AT-SPI), foot running what wtype types into its shell,
# the clipboard (text and another MIME type), a screenshot; and the program's
# sway IPC client live (sway_probe): the focused view and its place, focusing
# by container id, the outputs.
# Usage (inside scripts/with-sway): desktop_check.sh WxH [PATH/TO/sway_probe]
# Ends with "N passed, N failed". VELTO_WAYLAND_SHOTS: a folder for the
# screenshot.
set -uo pipefail
size="$1"
probe="${2:-}"
width=${size%x*}; height=${size#*x}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/desktop_script.sh"
echo "runtime: ${XDG_RUNTIME_DIR:-}"

# One line per view of the layout tree: CON_ID APP_ID SHELL X11-WINDOW FOCUSED
views() {
  swaymsg -t get_tree -r | python3 -c '
import json, sys
def walk(node):
    if node.get("shell") or node.get("app_id") or isinstance(node.get("window"), int):
        print(node["id"], node.get("app_id") or "-", node.get("shell") or "-", node.get("window") or "-",
              "focused" if node.get("focused") else "-")
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child)
walk(json.load(sys.stdin))'
}
con_of() { views | awk -v app="$1" '$2 == app { print $1; exit }'; }
focused_app() { views | awk '$5 == "focused" { print $2 }'; }
is_focused() { [ "$(focused_app)" = "$1" ]; }
have_probe() { [ -n "$probe" ] && [ -x "$probe" ] || { echo "  sway_probe was not built: $probe"; return 1; }; }

# --- the session ---------------------------------------------------------------
session_env() {
  echo "  WAYLAND_DISPLAY=${WAYLAND_DISPLAY:-} SWAYSOCK=${SWAYSOCK:-} XDG_SESSION_TYPE=${XDG_SESSION_TYPE:-}" \
    "XDG_CURRENT_DESKTOP=${XDG_CURRENT_DESKTOP:-} DISPLAY=${DISPLAY-unset}"
  [ -n "${WAYLAND_DISPLAY:-}" ] && [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] && [ -S "${SWAYSOCK:-}" ] \
    && [ "${XDG_SESSION_TYPE:-}" = wayland ] && [ "${XDG_CURRENT_DESKTOP:-}" = sway ] && [ -z "${DISPLAY+set}" ]
}
check "session: a Wayland session of sway, with no X11 display" session_env

one_output() {
  local outputs
  outputs=$(swaymsg -t get_outputs -r | python3 -c '
import json, sys
print(" ".join("%s:%dx%d" % (o["name"], o["rect"]["width"], o["rect"]["height"])
               for o in json.load(sys.stdin) if o.get("active")))')
  echo "  active outputs: $outputs"
  [ "$outputs" = "HEADLESS-1:${width}x$height" ]
}
check "compositor: get_outputs answers with one active output of ${width}x$height" one_output

# --- a GTK application, natively --------------------------------------------------
GDK_BACKEND=wayland zenity --entry --title="Wayland check" --text="Type here" >"$tmp/zenity.out" 2>"$tmp/zenity.err" &
pids+=($!)
native_zenity() { views | awk '$2 == "zenity" && $3 == "xdg_shell" && $4 == "-" { found = 1 } END { exit !found }'; }
check "zenity: comes up as a native Wayland client (xdg_shell, no X11 window)" wait_for 20 native_zenity
views | sed 's/^/  view: /'
check "zenity: it has the focus" wait_for 5 is_focused zenity
field_is() { [ "$(python3 "$here/atspi_text.py" zenity 2>/dev/null)" = "$1" ]; }
# The field is on the accessibility bus before any key goes to it.
wait_for 10 field_is "" || true
wtype "hello wayland"
check "zenity: wtype's text arrives (read through AT-SPI)" wait_for 10 field_is "hello wayland"
echo "  field: $(python3 "$here/atspi_text.py" zenity 2>&1)"

# The sway IPC client reports it as the focused view, inside the output.
probe_focused_is() {  # probe_focused_is APP_ID CON_ID
  local out
  out=$("$probe" focused) || return 1
  echo "  sway_probe focused: $out"
  python3 -c '
import json, sys
w = json.loads(sys.argv[1]); app, con, width, height = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
r = w["rect"]
sys.exit(not (w["app_id"] == app and w["con_id"] == con and w["pid"] > 0 and not w["x11"]
              and r["width"] > 0 and r["height"] > 0 and r["x"] >= 0 and r["y"] >= 0
              and r["x"] + r["width"] <= width and r["y"] + r["height"] <= height))' \
    "$out" "$1" "$2" "$width" "$height"
}
zenity_con=$(con_of zenity)
check "sway IPC client: zenity is the focused view, its content inside the output" \
  eval 'have_probe && probe_focused_is zenity "$zenity_con"'

# --- a terminal -----------------------------------------------------------------------
foot >"$tmp/foot.log" 2>&1 &
pids+=($!)
check "foot: comes up (app_id foot) and takes the focus" wait_for 20 is_focused foot
foot_con=$(con_of foot)
# Typed before the shell reads: the terminal keeps it until then.
wtype "echo typed in foot > $tmp/foot.out"
wtype -k Return
file_is() { [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; }
check "foot: a command typed with wtype runs in its shell and writes its file" \
  wait_for 15 file_is "$tmp/foot.out" "typed in foot"

# Focusing by container id, seen by sway itself and by the client.
focus_by_con() {  # focus_by_con APP_ID CON_ID
  have_probe && "$probe" focus "$2" && wait_for 5 is_focused "$1" && probe_focused_is "$1" "$2"
}
check "sway IPC client: focusing zenity by its con id focuses it" focus_by_con zenity "$zenity_con"
check "sway IPC client: focusing foot by its con id focuses it" focus_by_con foot "$foot_con"
missing_con() {
  local out
  have_probe || return 1
  out=$("$probe" focus 999999 2>&1) && return 1
  echo "  $out"
  grep -q "sway refused the command: No matching node" <<<"$out"
}
check "sway IPC client: focusing a container that does not exist fails with sway's words" missing_con
probe_outputs() {
  local out
  have_probe || return 1
  out=$("$probe" outputs) || return 1
  echo "  sway_probe outputs: $out"
  [ "$out" = "[{\"active\":true,\"name\":\"HEADLESS-1\",\"rect\":{\"height\":$height,\"width\":$width,\"x\":0,\"y\":0},\"scale\":1.0}]" ]
}
check "sway IPC client: the outputs are HEADLESS-1 at ${width}x$height" probe_outputs

# --- the clipboard ---------------------------------------------------------------------
text="wayland clipboard ✓ $$"
wl-copy "$text"
pasted_is() { [ "$(timeout 5 wl-paste --no-newline 2>/dev/null)" = "$1" ]; }
check "clipboard: a text round-trips through wl-copy and wl-paste" wait_for 5 pasted_is "$text"
head -c 4096 /dev/urandom >"$tmp/blob"
wl-copy --type application/x-velto-check <"$tmp/blob"
blob_back() {
  timeout 5 wl-paste --list-types 2>/dev/null | grep -qx application/x-velto-check \
    && timeout 5 wl-paste --type application/x-velto-check >"$tmp/blob.back" 2>/dev/null \
    && cmp -s "$tmp/blob" "$tmp/blob.back"
}
check "clipboard: another MIME type round-trips byte for byte" wait_for 5 blob_back
wl-copy --clear

# --- a screenshot ------------------------------------------------------------------------
shot_ok() {
  grim "$tmp/shot.png" || return 1
  python3 -c '
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
width, height = struct.unpack(">II", data[16:24])
chunks, pos = b"", 8
while pos < len(data):
    length, kind = struct.unpack(">I", data[pos:pos + 4])[0], data[pos + 4:pos + 8]
    if kind == b"IDAT":
        chunks += data[pos + 8:pos + 8 + length]
    pos += 12 + length
distinct = len(set(zlib.decompress(chunks)))
print("  screenshot %dx%d, %d distinct bytes" % (width, height, distinct))
# Two windows with text on them: far more than a blank output has.
sys.exit(not (width == int(sys.argv[2]) and height == int(sys.argv[3]) and distinct > 32))' \
    "$tmp/shot.png" "$width" "$height"
}
check "grim: a screenshot of the output's size, with the windows on it" shot_ok
if [ -n "${VELTO_WAYLAND_SHOTS:-}" ] && [ -w "${VELTO_WAYLAND_SHOTS}" ]; then
  cp "$tmp/shot.png" "$VELTO_WAYLAND_SHOTS/wayland-desktop.png"
fi

echo "$passed passed, $failed failed"
