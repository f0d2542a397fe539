#!/usr/bin/env bash
# The whole inline flow through the velto program as a native Wayland client
# of sway, signed in on the reference service: triggered by `velto --inline`
# (what a compositor shortcut runs), the panel shown as a layer surface at the
# caret, Return replacing the typed line, Escape leaving it, the user's
# clipboard given back; in zenity (read and written through accessibility)
# and in foot (which shows nothing to accessibility: the selected text is
# taken and the answer typed in at the prompt).
# Usage (inside scripts/with-sway): program_flow.sh PATH/TO/velto PATH/TO/velto-service CONFIG.json
#   CONFIG.json: the build's generated configuration (the service's address and key)
# Ends with "N passed, N failed". VELTO_WAYLAND_SHOTS: a folder for screenshots.
set -uo pipefail
program="$1"
service="$2"
config="$3"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/desktop_script.sh"
echo "runtime: ${XDG_RUNTIME_DIR:-}"
shots="${VELTO_WAYLAND_SHOTS:-}"
[ -n "$shots" ] && [ -w "$shots" ] || shots=""

source "$here/program_session.sh"

# --- zenity: Return replaces the typed line ----------------------------------------
user_clipboard="user clipboard ✓ $$"
check "zenity: opens focused, its field on the accessibility bus" open_zenity "Velto entry"
wtype "Hola mundo"
check "zenity: the typed line arrives" wait_for 10 field_is "Hola mundo"
wl-copy "$user_clipboard"
check "zenity: the user's clipboard is set" wait_for 5 clipboard_is "$user_clipboard"
before=$(state_count)
views_before_panel=$(views_now)
"$program" --inline
check "zenity: velto --inline shows the answer in the panel" wait_for 15 more_than state_count "$before"
# The panel is a layer surface, no view of the layout.
check "zenity: the panel is no view of the layout" test "$(views_now)" = "$views_before_panel"
panel_at_caret() {
  local line x y zx zy zw zh
  line=$(grep -F "[InlineMode] Panel anchor:" "$vlog" | tail -n 1)
  read -r x y <<<"$(sed -E 's/.*pos=\(([-0-9.]+), ([-0-9.]+)\).*/\1 \2/' <<<"$line")"
  read -r zx zy zw zh <<<"$(window_rect zenity)"
  echo "  $line; zenity at $zx,$zy ${zw}x$zh"
  python3 -c 'import sys; x, y, zx, zy, zw, zh = map(float, sys.argv[1:])
sys.exit(not (zx <= x <= zx + zw and zy <= y <= zy + zh + 60))' "$x" "$y" "$zx" "$zy" "$zw" "$zh"
}
check "zenity: the panel is placed at the caret, inside zenity's window" panel_at_caret
sleep 1
[ -n "$shots" ] && grim "$shots/wayland-inline-preview.png" 2>/dev/null
ended=$(idle_count)
wtype -k Return
check "zenity: Return ends the panel" wait_for 10 more_than idle_count "$ended"
check "zenity: Return replaces the typed line" wait_for 10 field_is "[en] Hola mundo"
echo "  field: $(field_text)"
check "zenity: the user's clipboard is untouched" clipboard_is "$user_clipboard"
check "zenity: the focus is back in zenity" wait_for 5 focused_title_is "Velto entry"
wtype " ok"
check "zenity: typing goes on in the field" wait_for 10 field_is "[en] Hola mundo ok"
kill "$zpid" 2>/dev/null

# --- zenity: Escape leaves the text ---------------------------------------------------
check "escape: a fresh zenity opens focused" open_zenity "Velto escape"
wtype "leave me"
check "escape: the typed line arrives" wait_for 10 field_is "leave me"
before=$(state_count)
"$program" --inline
check "escape: the panel shows the answer" wait_for 15 more_than state_count "$before"
sleep 1
ended=$(idle_count)
wtype -k Escape
check "escape: Escape ends the panel" wait_for 10 more_than idle_count "$ended"
sleep 0.5
check "escape: the text stays as typed" field_is "leave me"
check "escape: the user's clipboard is untouched" clipboard_is "$user_clipboard"
check "escape: the focus is back in zenity" wait_for 5 focused_title_is "Velto escape"
kill "$zpid" 2>/dev/null

# --- foot: the selected text, the answer typed in at the caret -----------------------
# cat copies the line it is given to a file: the terminal line is what arrived.
foot --title "Velto foot" bash --norc --noprofile -c "cat > '$tmp/foot.out'" >"$tmp/foot.log" 2>&1 &
fpid=$!
pids+=("$fpid")
check "foot: opens focused" wait_for 20 focused_title_is "Velto foot"
sleep 0.5
# A selection in foot (no pointer in the headless desktop: the primary
# selection is set while foot has the focus, as its own selection would be).
wl-copy --primary "Hola mundo"
wl-copy "$user_clipboard"
check "foot: the user's clipboard is set" wait_for 5 clipboard_is "$user_clipboard"
before=$(state_count)
"$program" --inline
check "foot: velto --inline shows the answer for the selected text" wait_for 15 more_than state_count "$before"
sleep 1
ended=$(idle_count)
wtype -k Return
check "foot: Return ends the panel" wait_for 10 more_than idle_count "$ended"
typed_in() { log_has "$vlog" "[InlineMode] Translation pasted successfully"; }
check "foot: the answer is pasted" wait_for 10 typed_in
sleep 0.5
wtype -k Return
foot_line_is() { [ -f "$tmp/foot.out" ] && [ "$(cat "$tmp/foot.out")" = "$1" ]; }
check "foot: the answer arrived in the terminal" wait_for 10 foot_line_is "[en] Hola mundo"
echo "  foot line: $(cat "$tmp/foot.out" 2>/dev/null)"
check "foot: the user's clipboard is back" wait_for 5 clipboard_is "$user_clipboard"
kill "$fpid" 2>/dev/null

check "the program ran the flows without a crash" kill -0 "$vpid"
kill "$vpid" 2>/dev/null; wait "$vpid" 2>/dev/null
echo "--- program log ---"; cat "$vlog"
echo "$passed passed, $failed failed"
