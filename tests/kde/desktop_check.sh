#!/usr/bin/env bash
# What the KDE Plasma test desktop (scripts/with-kwin) must give the tests and
# the program, each checked against the real KWin and applications: the
# Wayland globals any client is offered (layer surfaces, data-control,
# activation; no virtual keyboard), KWin's fake input granted only to a
# program its desktop entry names by absolute path, typing through it into a
# native GTK entry (read back through AT-SPI), Konsole (running a command;
# its terminal text on the accessibility bus) and an Xwayland GTK entry; the
# clipboard and the primary selection through data-control, a watcher seeing
# an application's copy; a KWin script over D-Bus telling the active window,
# its class and place, and activating another; screenshots through KWin's
# ScreenShot2; the GTK shell's panel as a layer surface exactly where it was
# asked (shell_panel_probe), taking the keys while shown and giving them back.
# Usage (inside scripts/with-kwin --xwayland):
#   desktop_check.sh WxH PATH/TO/fake_input_probe [PATH/TO/shell_panel_probe]
# Ends with "N passed, N failed". VELTO_WAYLAND_SHOTS: a folder for the screenshot.
set -uo pipefail
size="$1"
typist="$2"
panel_probe="${3:-}"
width=${size%x*}; height=${size#*x}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/desktop_script.sh"
source "$here/kde_desktop.sh"
echo "runtime: ${XDG_RUNTIME_DIR:-}"
atspi_text() { "$kde_python" "$here/../wayland/atspi_text.py" "$@" 2>/dev/null; }
[ -x "$typist" ] || { echo "FAIL fake_input_probe was not built: $typist"; echo "0 passed, 1 failed"; exit 0; }

# --- the session ---------------------------------------------------------------------
session_env() {
  echo "  WAYLAND_DISPLAY=${WAYLAND_DISPLAY:-} XDG_SESSION_TYPE=${XDG_SESSION_TYPE:-}" \
    "XDG_CURRENT_DESKTOP=${XDG_CURRENT_DESKTOP:-} KDE_SESSION_VERSION=${KDE_SESSION_VERSION:-} DISPLAY=${DISPLAY-unset}"
  [ -n "${WAYLAND_DISPLAY:-}" ] && [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] && [ "${XDG_SESSION_TYPE:-}" = wayland ] \
    && [ "${XDG_CURRENT_DESKTOP:-}" = KDE ] && [ "${KDE_SESSION_VERSION:-}" = 5 ] && [ -n "${DISPLAY:-}" ] \
    && [[ "$HOME" == "$XDG_RUNTIME_DIR"/* ]]
}
check "session: a Wayland session of KDE, with Xwayland and a home of the run's own" session_env
kwin_version() {
  local v
  v=$(dbus-send --session --print-reply=literal --dest=org.kde.KWin /KWin org.kde.KWin.supportInformation 2>/dev/null \
    | grep -m1 -E '^KWin version: ')
  echo "  $v"
  [ -n "$v" ]
}
check "compositor: KWin answers on the session bus" kwin_version

# The globals a client the entries do not name is offered.
"$typist" globals >"$tmp/globals" 2>&1
offered() { grep -q "^$1 " "$tmp/globals"; }
offered_at_least() { awk -v i="$1" -v v="$2" '$1 == i && $2 >= v { found = 1 } END { exit !found }' "$tmp/globals"; }
check "globals: layer surfaces (zwlr_layer_shell_v1)" offered zwlr_layer_shell_v1
check "globals: data-control with the primary selection (zwlr_data_control_manager_v1, version 2)" \
  offered_at_least zwlr_data_control_manager_v1 2
check "globals: activation (xdg_activation_v1) and an output (wl_output)" eval 'offered xdg_activation_v1 && offered wl_output'
check "globals: no virtual keyboard (zwp_virtual_keyboard_manager_v1)" eval '! offered zwp_virtual_keyboard_manager_v1'
check "globals: no fake input for a program no entry names" eval '! offered org_kde_kwin_fake_input'
grep -E '^(ext_data_control|zwlr_data_control|zwlr_layer_shell|xdg_activation|zwp_text_input|zwp_input_method|zwp_virtual)' \
  "$tmp/globals" | sed 's/^/  offered: /'

# --- fake input, granted by a desktop entry ------------------------------------------------
# The same tool twice: one copy named by its absolute path, another only by
# its name (found on PATH, as `Exec=velto` would be).
mkdir -p "$tmp/bin"
cp "$typist" "$tmp/bin/fake_input_by_name"
grant velto-test-by-name fake_input_by_name X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input
grant_test_tools
check "fake input: granted to the program an entry names by absolute path" wait_for_grants 10
by_name_refused() { ! PATH="$tmp/bin:$PATH" fake_input_by_name globals | grep -q '^org_kde_kwin_fake_input '; }
check "fake input: not granted through an entry naming the program without its path" by_name_refused

# --- screenshots -------------------------------------------------------------------------
shot_size() {
  screenshot "$tmp/empty.ppm" || return 1
  local magic
  magic=$(head -c 20 "$tmp/empty.ppm" | head -n 2 | tr '\n' ' ')
  echo "  screenshot: $magic"
  [ "$magic" = "P6 $width $height " ]
}
check "screenshots: KWin's ScreenShot2 gives the output, ${width}x$height" shot_size

# --- a GTK application, natively -------------------------------------------------------
GDK_BACKEND=wayland zenity --entry --title="KDE check" --text="Type here" >/dev/null 2>&1 &
zpid=$!
pids+=("$zpid")
check "zenity: comes up active, a native Wayland client" \
  eval 'wait_for 20 active_title_is "KDE check" && window_kind_is "KDE check" wayland'
field_is() { [ "$(atspi_text zenity)" = "$1" ]; }
wait_for 10 field_is "" || true
type_text "Hello KDE, 1+1=2!"
check "zenity: the typist's text arrives (read through AT-SPI)" wait_for 10 field_is "Hello KDE, 1+1=2!"
press shift+Home
type_text "Typed over"
check "zenity: chords go through (shift+Home selected the line the next keys replaced)" wait_for 10 field_is "Typed over"
echo "  field: $(atspi_text zenity)"

# --- the KWin script: the active window and its place -------------------------------------
active_inside_output() {
  local x y w h
  read -r x y w h <<<"$(window_rect "KDE check")"
  echo "  $(window_line "KDE check")"
  [ -n "$w" ] && ((w > 0 && h > 0 && x >= 0 && y >= 0 && x + w <= width && y + h <= height))
}
check "KWin script: zenity is the active window, of class zenity, its frame inside the output" \
  eval 'active_title_is "KDE check" && [ "$(window_line "KDE check" | cut -d" " -f1)" = zenity ] && active_inside_output'
# What the screen shows where KWin says the window is: the window's light
# background, on the black of an empty desktop.
window_shown_there() {
  local x y w h inside outside
  read -r x y w h <<<"$(window_rect "KDE check")"
  read -r inside outside < <(colours_at "$((x + 3)),$((y + 3))" "$((x - 3)),$((y - 3))" | paste -sd' ' - \
    | awk '{ print $1 + $2 + $3, $4 + $5 + $6 }')
  echo "  brightness just inside the frame $inside, just outside $outside"
  ((inside > 600 && outside < 60))
}
check "KWin script: the window is on the screen where the script says (screenshot)" window_shown_there

# --- a terminal --------------------------------------------------------------------------
konsole --separate -p tabtitle="KDE konsole" >"$tmp/konsole.log" 2>&1 &
kpid=$!
pids+=("$kpid")
konsole_active() { active_title | grep -q 'Konsole$'; }
check "konsole: comes up active" wait_for 20 konsole_active
konsole_title=$(active_title)
# Typed before the shell reads: the terminal keeps it until then.
type_text "echo typed in konsole > $tmp/konsole.out"
press Return
file_is() { [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; }
check "konsole: a command typed through fake input runs in its shell" wait_for 15 file_is "$tmp/konsole.out" "typed in konsole"
type_text "echo on the line"
terminal_text() {
  "$kde_python" - "$@" <<'EOF'
import sys
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
def walk(node, depth=0):
    if depth > 30:
        return None
    if node.get_role() == Atspi.Role.TERMINAL and "Text" in node.get_interfaces():
        return node
    for i in range(node.get_child_count()):
        found = walk(node.get_child_at_index(i), depth + 1)
        if found is not None:
            return found
    return None
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_name() == "konsole":
        term = walk(app)
        if term is not None:
            print(Atspi.Text.get_text(term, 0, Atspi.Text.get_character_count(term)))
            sys.exit(0)
sys.exit(1)
EOF
}
line_shown() { terminal_text | grep -q '\$ echo on the line$'; }
check "konsole: its terminal shows the command line to accessibility" wait_for 10 line_shown
press ctrl+u
# What the clipboard holds goes in at the prompt with Konsole's paste chord.
wl-copy "echo pasted in konsole > $tmp/pasted.out"
press ctrl+shift+v Return
check "konsole: Ctrl+Shift+V pastes the clipboard at the prompt" wait_for 15 file_is "$tmp/pasted.out" "pasted in konsole"

# --- activating a window again --------------------------------------------------------------
check "KWin script: activating zenity by its caption makes it the active window" \
  eval 'activate_title "KDE check" && wait_for 5 active_title_is "KDE check"'
type_text " again"
check "KWin script: ...and it has the keyboard (what is typed arrives)" wait_for 10 field_is "Typed over again"
check "KWin script: activating Konsole brings it back in front" \
  eval 'activate_title "$konsole_title" && wait_for 5 active_title_is "$konsole_title"'

# --- the clipboard ------------------------------------------------------------------------------
text="kde clipboard ✓ $$"
wl-copy "$text"
pasted_is() { [ "$(timeout 5 wl-paste --no-newline "${@:2}" 2>/dev/null)" = "$1" ]; }
check "clipboard: a text round-trips through wl-copy and wl-paste (data-control)" wait_for 5 pasted_is "$text"
head -c 4096 /dev/urandom >"$tmp/blob"
# Through a pipe: given a file, wl-copy asks xdg-mime for its type, which
# answers nothing without KDE's own tools.
cat "$tmp/blob" | wl-copy --type application/x-velto-check
blob_back() {
  timeout 5 wl-paste --list-types 2>/dev/null | grep -qx application/x-velto-check \
    && timeout 5 wl-paste --type application/x-velto-check >"$tmp/blob.back" 2>/dev/null \
    && cmp -s "$tmp/blob" "$tmp/blob.back"
}
check "clipboard: another MIME type round-trips byte for byte" wait_for 5 blob_back
# A client of its own watching the clipboard sees what an application copies.
wl-paste --watch sh -c 'cat > "$0.part" && mv "$0.part" "$0"' "$tmp/watched" >/dev/null 2>&1 &
pids+=($!)
sleep 0.3
activate_title "KDE check"
wait_for 5 active_title_is "KDE check"
press ctrl+a ctrl+c
check "clipboard: a watcher of its own sees what zenity copied" wait_for 5 file_is "$tmp/watched" "Typed over again"
check "primary: what zenity selected is the primary selection" wait_for 5 pasted_is "Typed over again" --primary
# KWin tells a new data-control client nothing of an empty primary
# selection, which wl-copy takes for none at all: set once, it is there.
wl-copy --primary "kde primary $$"
check "primary: a text round-trips through the primary selection" wait_for 5 pasted_is "kde primary $$" --primary
press End

# --- an Xwayland application ---------------------------------------------------------------------
GDK_BACKEND=x11 zenity --entry --title="KDE X11" --text="Type here" >/dev/null 2>&1 &
pids+=($!)
check "xwayland: zenity through Xwayland comes up active, an X11 client" \
  eval 'wait_for 20 active_title_is "KDE X11" && window_kind_is "KDE X11" x11'
# Two applications named zenity are on the accessibility bus now: any of their fields.
some_field_is() {
  "$kde_python" - "$1" <<'EOF'
import sys
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
def texts(node, depth=0):
    if depth > 40:
        return
    if node.get_state_set().contains(Atspi.StateType.EDITABLE) and "Text" in node.get_interfaces():
        yield Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
    for i in range(node.get_child_count()):
        yield from texts(node.get_child_at_index(i), depth + 1)
desktop = Atspi.get_desktop(0)
found = any(t == sys.argv[1] for i in range(desktop.get_child_count())
            for t in texts(desktop.get_child_at_index(i)))
sys.exit(0 if found else 1)
EOF
}
sleep 0.5
type_text "typed into xwayland"
check "xwayland: the typist's text arrives in the X11 entry" wait_for 10 some_field_is "typed into xwayland"
kill "${pids[-1]}" 2>/dev/null

# --- the GTK shell's panel as a layer surface -----------------------------------------------------
if [ -x "$panel_probe" ]; then
  activate_title "KDE check"
  wait_for 5 active_title_is "KDE check"
  mkfifo "$tmp/probe.in"
  "$panel_probe" <"$tmp/probe.in" >"$tmp/probe.out" 2>"$tmp/probe.err" &
  pids+=($!)
  exec 3>"$tmp/probe.in"
  send() { echo "$*" >&3; }
  said() { grep -qxF "$1" "$tmp/probe.out"; }
  check "shell: a native Wayland client, KWin having layer surfaces" eval 'wait_for 20 said ready && said "backend wayland"'
  sleep 2  # the panel's page loads while it is hidden, as the program's does
  # The panel covers exactly X Y W H: its corners and middle are its colour,
  # the pixels just outside each edge are not.
  panel_covers() {
    local x=$1 y=$2 w=$3 h=$4 colours
    colours=$(colours_at "$x,$y" "$((x + w - 1)),$((y + h - 1))" "$((x + w / 2)),$((y + h / 2))" \
      "$((x - 1)),$y" "$x,$((y - 1))" "$((x + w)),$((y + h - 1))" "$((x + w - 1)),$((y + h))" | paste -sd'|' -)
    awk -F'|' '{ for (i = 1; i <= 3; i++) if ($i != "255 0 255") exit 1
                 for (i = 4; i <= 7; i++) if ($i == "255 0 255") exit 1 }' <<<"$colours" && return 0
    echo "  colours at the corners, the middle, then just outside: $colours"
    return 1
  }
  panel_gone() { [ "$(colours_at "$(($1 + $3 / 2)),$(($2 + $4 / 2))")" != "255 0 255" ]; }
  px=300; py=430; pw=240; ph=120
  send panel $px $py $pw $ph
  check "panel: shows exactly at ${px},${py} ${pw}x$ph (screenshot)" wait_for 10 panel_covers $px $py $pw $ph
  if [ -n "${VELTO_WAYLAND_SHOTS:-}" ] && [ -w "${VELTO_WAYLAND_SHOTS}" ]; then
    screenshot "$tmp/panel.ppm" && cp "$tmp/panel.ppm" "$VELTO_WAYLAND_SHOTS/kde-panel.ppm"
  fi
  check "panel: a layer surface, no window of KWin's switcher (zenity and Konsole are the only ones)" \
    eval '[ "$(windows | wc -l)" = 2 ]'
  press Return
  check "panel: Return typed while it is shown reaches the shell's key monitor" wait_for 5 said "key down Return"
  check "panel: ...not zenity (still open, its text unchanged)" eval 'kill -0 "$zpid" && field_is "Typed over again"'
  send hide
  check "hide: the panel is gone from the screen" wait_for 10 panel_gone $px $py $pw $ph
  type_text "!"
  check "hide: zenity has the keyboard again (what is typed arrives)" wait_for 10 field_is "Typed over again!"
  check "hide: zenity is the active window again" active_title_is "KDE check"
  send quit
else
  echo "FAIL shell_panel_probe was not built: $panel_probe"; failed=$((failed + 1))
fi

if [ -n "${VELTO_WAYLAND_SHOTS:-}" ] && [ -w "${VELTO_WAYLAND_SHOTS}" ]; then
  screenshot "$tmp/desktop.ppm" && cp "$tmp/desktop.ppm" "$VELTO_WAYLAND_SHOTS/kde-desktop.ppm"
fi
echo "$passed passed, $failed failed"
