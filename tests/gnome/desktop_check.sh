#!/usr/bin/env bash
# What the GNOME test desktop (scripts/with-gnome) must give the tests, each
# checked against the real shell and applications: the monitor of the asked
# size, the Overview gone, zenity as a native Wayland client and through
# Xwayland, typed into through Mutter's remote desktop (and XTest for the X11
# one) and read back through AT-SPI, GNOME Terminal running what is typed and
# showing it to accessibility, the clipboard and the primary selection between
# Xwayland and native applications; the desktop portal's remote desktop, its
# consent dialog answered through accessibility (allowed, then denied); and
# Velto's GNOME Shell extension (packaging/gnome-shell) live: the focused
# window and its frame, its activation by id.
# Usage (inside scripts/with-gnome --extension packaging/gnome-shell/velto-windows@tryvelto.com):
#   desktop_check.sh WxH [PATH/TO/gnome_probe [PATH/TO/portal_probe]]
# Ends with "N passed, N failed".
set -uo pipefail
size="$1"
probe="${2:-}"
portal_probe="${3:-}"
width=${size%x*}; height=${size#*x}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/desktop_script.sh"
source "$here/gnome_session.sh"
echo "runtime: ${XDG_RUNTIME_DIR:-}"

# --- the session ---------------------------------------------------------------
session_env() {
  echo "  WAYLAND_DISPLAY=${WAYLAND_DISPLAY:-} DISPLAY=${DISPLAY:-} XAUTHORITY=${XAUTHORITY:-}" \
    "XDG_SESSION_TYPE=${XDG_SESSION_TYPE:-} XDG_CURRENT_DESKTOP=${XDG_CURRENT_DESKTOP:-}" \
    "DBUS_SYSTEM_BUS_ADDRESS=${DBUS_SYSTEM_BUS_ADDRESS:-}"
  [ -n "${WAYLAND_DISPLAY:-}" ] && [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] && [ -n "${DISPLAY:-}" ] \
    && [ -f "${XAUTHORITY:-}" ] && [ "${XDG_SESSION_TYPE:-}" = wayland ] && [ "${XDG_CURRENT_DESKTOP:-}" = GNOME ] \
    && [ -S "${DBUS_SYSTEM_BUS_ADDRESS#unix:path=}" ]
}
check "session: a Wayland session of GNOME with Xwayland, its authority file and a system bus" session_env
shell_version() { gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
  --method org.freedesktop.DBus.Properties.Get org.gnome.Shell ShellVersion 2>/dev/null; }
echo "  GNOME Shell $(shell_version)"
check "shell: the Overview is hidden" test "$(python3 "$here/shell_windows.py" --overview)" = hidden
monitor() {
  local shell_monitor x11_screen
  shell_monitor=$(gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell --method org.gnome.Shell.Eval \
    'const r = global.display.get_monitor_geometry(0); [global.display.get_n_monitors(), r.x, r.y, r.width, r.height].join(" ")')
  x11_screen=$(xdpyinfo 2>/dev/null | awk '/dimensions:/ { print $2; exit }')
  echo "  shell: $shell_monitor; Xwayland's screen: $x11_screen"
  [ "$shell_monitor" = "(true, '\"1 0 0 $width $height\"')" ] && [ "$x11_screen" = "$size" ]
}
check "shell: one monitor of $size at the origin, Xwayland's screen the same" monitor

# --- zenity, natively and through Xwayland -------------------------------------------
open_entry wayland "Native entry"
native() { windows | awk '$3 == "wayland" && $NF == "entry" && $(NF-1) == "Native" { found = 1 } END { exit !found }'; }
check "zenity: comes up as a native Wayland client, focused" eval 'native && focused_title_is "Native entry"'
windows | sed 's/^/  window: /'
wait_for 10 field_is "Native entry" "" || true
# GTK shows the focus only to a window that has a keyboard's focus: the
# desktop holds a keyboard in its seat, as a real one has.
focused_field() { [ "$(python3 "$here/atspi_field.py" --focused "$1" 2>/dev/null)" = focused ]; }
check "zenity (native): its field has the focus as accessibility shows it" wait_for 5 focused_field "Native entry"
python3 "$here/gnome_keys.py" "Hello native"
check "zenity (native): Mutter's remote desktop types into it (read through AT-SPI)" \
  wait_for 10 field_is "Native entry" "Hello native"
open_entry x11 "X11 entry"
x11_window() { windows | awk '$3 == "x11" && $NF == "entry" && $(NF-1) == "X11" { found = 1 } END { exit !found }'; }
check "zenity: comes up through Xwayland, focused" eval 'x11_window && focused_title_is "X11 entry"'
active_x11() { [ "$(xdotool getactivewindow getwindowname 2>/dev/null)" = "X11 entry" ]; }
check "zenity (Xwayland): the X11 active window is it" wait_for 5 active_x11
wait_for 10 field_is "X11 entry" "" || true
xdotool type --delay 20 "via XTest"
python3 "$here/gnome_keys.py" " and Mutter"
check "zenity (Xwayland): XTest and Mutter's remote desktop type into it" \
  wait_for 10 field_is "X11 entry" "via XTest and Mutter"

# --- the clipboard and the primary selection between Xwayland and native ----------------
python3 "$here/shell_windows.py" --activate "Native entry"
wait_for 5 focused_title_is "Native entry" || true
text="from Xwayland ✓ $$"
printf '%s' "$text" | xclip -selection clipboard
python3 "$here/gnome_keys.py" -k End -M ctrl -k v -m ctrl
check "clipboard: an X11 client's clipboard pastes into the native zenity" \
  wait_for 10 field_is "Native entry" "Hello native$text"
python3 "$here/gnome_keys.py" -k End " back" -M ctrl -k a -k c -m ctrl
x11_reads() { [ "$(timeout 3 xclip -o -selection "$1" 2>/dev/null)" = "$2" ]; }
check "clipboard: the native zenity's copy reads back through Xwayland" \
  wait_for 10 x11_reads clipboard "Hello native$text back"
check "primary: the native zenity's selection reads back through Xwayland" \
  wait_for 10 x11_reads primary "Hello native$text back"

# --- GNOME Terminal ---------------------------------------------------------------------
# cat copies the line it is given to a file: the terminal line is what arrived.
gnome-terminal --title "Velto terminal" -- bash --norc --noprofile -c "cat > '$tmp/terminal.out'" \
  >"$tmp/terminal.log" 2>&1
terminal_native() { windows | awk '$3 == "wayland" && $0 ~ /Velto terminal$/ { found = 1 } END { exit !found }'; }
check "GNOME Terminal: comes up as a native Wayland client, focused" \
  eval 'wait_for 20 focused_title_is "Velto terminal" && terminal_native'
sleep 0.5
python3 "$here/gnome_keys.py" "typed in the terminal"
terminal_shows() { python3 "$here/atspi_terminal.py" "Velto terminal" 2>/dev/null | grep -qF "$1"; }
check "GNOME Terminal: shows its line to accessibility" wait_for 10 terminal_shows "typed in the terminal"
python3 "$here/gnome_keys.py" -k Return
file_is() { [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; }
check "GNOME Terminal: the typed line reaches its command" wait_for 10 file_is "$tmp/terminal.out" "typed in the terminal"
python3 "$here/shell_windows.py" --activate "Velto terminal"

# --- Velto's GNOME Shell extension ---------------------------------------------------------
extension_up() { gdbus call --session --dest org.freedesktop.DBus --object-path / \
  --method org.freedesktop.DBus.NameHasOwner com.tryvelto.velto.Windows 2>/dev/null | grep -q true; }
check "extension: velto-windows owns com.tryvelto.velto.Windows" wait_for 5 extension_up
python3 "$here/shell_windows.py" --move "Native entry" 300 200
python3 "$here/shell_windows.py" --activate "Native entry"
wait_for 5 focused_title_is "Native entry" || true
extension_matches() {  # extension_matches TITLE: FocusedWindow against the shell's own view
  local answer line
  answer=$(extension FocusedWindow) || return 1
  line=$(windows | awk '$4 == "focused"')
  echo "  extension: $answer"
  echo "  shell:     $line"
  python3 - "$answer" "$line" "$width" "$height" <<'EOF'
import re, sys
answer, line, width, height = sys.argv[1], sys.argv[2].split(), int(sys.argv[3]), int(sys.argv[4])
def field(name):
    m = re.search(r"'%s': <(?:uint64 )?\(?([^>]*?)\)?>" % name, answer)
    return m.group(1) if m else None
frame = [int(v) for v in field("frame").split(", ")]
buffer = [int(v) for v in field("buffer").split(", ")]
ok = (int(field("id")) == int(line[0]) and int(field("pid")) == int(line[1])
      and (field("x11") == "true") == (line[2] == "x11")
      and frame == [int(v) for v in line[4:8]] and buffer == [int(v) for v in line[8:12]]
      and 0 <= frame[0] and frame[0] + frame[2] <= width and 0 <= frame[1] and frame[1] + frame[3] <= height
      and buffer[0] <= frame[0] and buffer[1] <= frame[1])
sys.exit(not ok)
EOF
}
check "extension: FocusedWindow answers the native zenity, its frame and surface as the shell has them" \
  extension_matches
python3 "$here/shell_windows.py" --activate "X11 entry"
wait_for 5 focused_title_is "X11 entry" || true
check "extension: FocusedWindow answers the Xwayland zenity as an X11 window" \
  eval 'extension_matches && extension FocusedWindow | grep -qF "<true>"'
# The program's own client of the extension (gnome_probe) reads the same.
probe_matches() {
  local out line
  [ -x "$probe" ] || { echo "  gnome_probe was not built: $probe"; return 1; }
  out=$("$probe" focused) || return 1
  line=$(windows | awk '$4 == "focused"')
  echo "  gnome_probe: $out"
  [ "$(awk '{ print $1, $2, $4, $5, $6, $7, $8, $9, $10, $11, $12 }' <<<"$out")" = \
    "$(awk '{ print $1, $2, $3, $5, $6, $7, $8, $9, $10, $11, $12 }' <<<"$line")" ]
}
check "gnome_probe: the program's client reads the X11 zenity as the shell has it" probe_matches
native_id=$(windows | awk '$NF == "entry" && $(NF-1) == "Native" { print $1; exit }')
check "extension: Activate focuses the native zenity by its id" \
  eval 'extension Activate "$native_id" | grep -qF "(true,)" && wait_for 5 focused_title_is "Native entry"'
check "extension: Activate of no window answers false" eval 'extension Activate 4000000000 | grep -qF "(false,)"'
probe_activates() {
  [ -x "$probe" ] || return 1
  [ "$("$probe" activate "$x11_id")" = activated ] && wait_for 5 focused_title_is "X11 entry" \
    && [ "$("$probe" activate 4000000000)" = "no such window" ] && probe_matches
}
x11_id=$(windows | awk '$NF == "entry" && $(NF-1) == "X11" { print $1; exit }')
check "gnome_probe: activates the X11 zenity by its id, and finds no window of an unknown one" probe_activates
"$probe" activate "$native_id" >/dev/null 2>&1
# AT-SPI gives a native GTK application's positions inside its surface: the
# extension's surface origin makes them places on the screen, inside the frame.
caret_on_screen() {
  local answer bx by caret
  answer=$(extension FocusedWindow) || return 1
  read -r bx by <<<"$(sed -nE "s/.*'buffer': <\(([-0-9]+), ([-0-9]+),.*/\1 \2/p" <<<"$answer")"
  caret=$(python3 "$here/atspi_field.py" --caret "Native entry") || return 1
  echo "  caret in the surface: $caret; surface at $bx,$by; frame at 300,200"
  python3 -c 'import sys; cx, cy, w, h, bx, by = map(int, sys.argv[1:]); x, y = cx + bx, cy + by
sys.exit(not (300 <= x <= 500 and 200 <= y <= 357 and h > 0))' $caret "$bx" "$by"
}
check "extension + AT-SPI: the native zenity's caret lies inside its frame on the screen" caret_on_screen

# --- the desktop portal's remote desktop -----------------------------------------------------
# What an installed program types into native applications with: a consent
# dialog, answered here through accessibility. Every wait is bounded.
python3 "$here/shell_windows.py" --activate "Native entry"
wait_for 5 focused_title_is "Native entry" || true
python3 "$here/gnome_keys.py" -M ctrl -k a -m ctrl -k BackSpace
python3 "$here/portal_keyboard.py" 20 "portal typed" >"$tmp/portal.out" 2>&1 &
portal_pid=$!
python3 "$here/portal_dialog.py" allow 15 >"$tmp/dialog.out" 2>&1
dialog_status=$?
wait "$portal_pid"
sed 's/^/  /' "$tmp/portal.out" "$tmp/dialog.out"
check "portal: remote desktop offers the keyboard" grep -qE '^version [0-9]+ devices [0-9]*[13579]$' "$tmp/portal.out"
check "portal: Start shows the consent dialog, answered through accessibility (Share)" test "$dialog_status" = 0
check "portal: Start answers allowed with the keyboard" grep -qx "start 0 1" "$tmp/portal.out"
check "portal: the keys typed through the portal session reach the native zenity" \
  eval 'wait_for 5 focused_title_is "Native entry" && wait_for 10 field_is "Native entry" "portal typed"'
python3 "$here/portal_keyboard.py" 20 >"$tmp/portal-deny.out" 2>&1 &
portal_pid=$!
python3 "$here/portal_dialog.py" deny 15 >/dev/null 2>&1
wait "$portal_pid"
sed 's/^/  /' "$tmp/portal-deny.out"
check "portal: Cancel in the dialog answers Start as cancelled" grep -qx "start 1 0" "$tmp/portal-deny.out"
start=$(date +%s%N)
python3 "$here/portal_keyboard.py" 2 >"$tmp/portal-none.out" 2>&1
took=$((($(date +%s%N) - start) / 1000000))
python3 "$here/portal_dialog.py" deny 5 >/dev/null 2>&1  # close it for what follows
sed 's/^/  /' "$tmp/portal-none.out"
check "portal: a dialog nobody answers ends the wait at its bound ($took ms)" \
  eval 'grep -qx "start no answer" "$tmp/portal-none.out" && ((took < 5000))'

# The program's own client of the portal (portal_probe): allowed, its keys
# (evdev codes of a, b, c) reach the native zenity; Share pressed without the
# tick, the portal never answers and the client gives up at its bound.
have_portal_probe() { [ -x "$portal_probe" ] || { echo "  portal_probe was not built: $portal_probe"; return 1; }; }
python3 "$here/shell_windows.py" --activate "Native entry"
wait_for 5 focused_title_is "Native entry" || true
python3 "$here/gnome_keys.py" -M ctrl -k a -m ctrl -k BackSpace
probe_types() {
  have_portal_probe || return 1
  "$portal_probe" 20000 30 48 46 >"$tmp/portal-probe.out" 2>&1 &
  local pid=$!
  python3 "$here/portal_dialog.py" allow 15 >/dev/null 2>&1
  wait "$pid"
  sed 's/^/  /' "$tmp/portal-probe.out"
  grep -qx typed "$tmp/portal-probe.out" && wait_for 5 focused_title_is "Native entry" \
    && wait_for 10 field_is "Native entry" "abc"
}
check "portal_probe: allowed, the program's client types a, b, c into the native zenity" probe_types
probe_gives_up() {
  have_portal_probe || return 1
  "$portal_probe" 3000 >"$tmp/portal-unanswered.out" 2>&1 &
  local pid=$!
  python3 "$here/portal_dialog.py" share-only 15 >/dev/null 2>&1
  wait "$pid"
  sed 's/^/  /' "$tmp/portal-unanswered.out"
  grep -q "^unavailable: the desktop's remote control dialog was not answered within 3 s" "$tmp/portal-unanswered.out"
}
check "portal_probe: Share without the tick is never answered; the client says so at its bound" probe_gives_up

echo "$passed passed, $failed failed"
