#!/usr/bin/env bash
# The whole inline flow through the velto program as a native Wayland client
# of KWin (KDE Plasma's desktop: KWin's fake input, its scripting, data-control,
# AT-SPI), signed in on the reference service: triggered by `velto --inline`
# (what a desktop shortcut runs), the panel shown as a layer surface at the
# caret (KWin's scripting telling where the window is), Return replacing the
# typed line, Escape leaving it, the focus and the user's clipboard given back;
# in zenity (read and written through accessibility; at the output's bottom
# the panel opens above the caret) and in Konsole (its command line read
# through accessibility, the answer typed in at the prompt through KWin's fake
# input as one line that is not run). Each panel shows exactly one card
# (screenshots through KWin's ScreenShot2).
# Usage (inside scripts/with-kwin):
#   program_flow.sh PATH/TO/velto PATH/TO/velto-service CONFIG.json PATH/TO/fake_input_probe
#   CONFIG.json: the build's generated configuration (the service's address and key)
# Ends with "N passed, N failed". VELTO_WAYLAND_SHOTS: a folder for screenshots.
set -uo pipefail
program="$1"
service="$2"
config="$3"
typist="$4"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/desktop_script.sh"
source "$here/kde_desktop.sh"
echo "runtime: ${XDG_RUNTIME_DIR:-}"
shots="${VELTO_WAYLAND_SHOTS:-}"
[ -n "$shots" ] && [ -w "$shots" ] || shots=""

source "$here/program_session.sh"

# The cards on the output now (tests/wayland/panel_cards.py on a screenshot):
# "cards N", "card X Y W H" each, "shadow NEAR FAR".
cards_now() {  # cards_now NAME: also keeps the screenshot as NAME.ppm
  screenshot "$tmp/$1.ppm" && "$kde_python" "$here/../wayland/panel_cards.py" "$tmp/$1.ppm" >"$tmp/$1.cards"
  [ -n "$shots" ] && cp "$tmp/$1.ppm" "$shots/$1.ppm" 2>/dev/null
  sed 's/^/  /' "$tmp/$1.cards"
}
one_card() { [ "$(head -n 1 "$tmp/$1.cards" 2>/dev/null)" = "cards 1" ]; }
# The panel's anchor lies on the caret's line inside the window KWin shows.
anchor_inside() {  # anchor_inside TITLE
  local line x y wx wy ww wh
  line=$(last_anchor)
  read -r x y <<<"$(sed -E 's/.*pos=\(([-0-9.]+), ([-0-9.]+)\).*/\1 \2/' <<<"$line")"
  read -r wx wy ww wh <<<"$(window_rect "$1")"
  echo "  $line; the window at $wx,$wy ${ww}x$wh"
  "$kde_python" -c 'import sys; x, y, wx, wy, ww, wh = map(float, sys.argv[1:])
sys.exit(not (wx <= x <= wx + ww and wy <= y <= wy + wh))' "$x" "$y" "$wx" "$wy" "$ww" "$wh"
}
# The card is on the screen beside the caret: its top-left corner within
# the window's width and a card's height of the anchor.
card_at_anchor() {  # card_at_anchor NAME
  local x y cx cy
  read -r x y <<<"$(last_anchor | sed -E 's/.*pos=\(([-0-9.]+), ([-0-9.]+)\).*/\1 \2/')"
  read -r _ cx cy _ < <(grep '^card ' "$tmp/$1.cards" | head -n 1)
  [ -n "${cx:-}" ] && "$kde_python" -c 'import sys; x, y, cx, cy = map(float, sys.argv[1:])
sys.exit(not (abs(cx - x) <= 300 and abs(cy - y) <= 200))' "$x" "$y" "$cx" "$cy"
}

# --- zenity: Return replaces the typed line ----------------------------------------
user_clipboard="user clipboard ✓ $$"
check "zenity: opens active, its field on the accessibility bus" open_zenity "Velto entry"
type_text "Hola mundo"
check "zenity: the typed line arrives" wait_for 10 field_is "Hola mundo"
wl-copy "$user_clipboard"
check "zenity: the user's clipboard is set" wait_for 5 clipboard_is "$user_clipboard"
before=$(state_count)
windows_before=$(windows | wc -l)
"$program" --inline
check "zenity: velto --inline shows the answer in the panel" wait_for 15 more_than state_count "$before"
check "zenity: the panel is no window of KWin's switcher" test "$(windows | wc -l)" = "$windows_before"
check "zenity: the panel is placed at the caret, inside zenity's window" anchor_inside "Velto entry"
sleep 1
cards_now kde-inline-preview
check "zenity: the panel shows one card (screenshot)" one_card kde-inline-preview
check "zenity: the card is on the screen at the caret, not at a corner" card_at_anchor kde-inline-preview
ended=$(idle_count)
press Return
check "zenity: Return ends the panel" wait_for 10 more_than idle_count "$ended"
check "zenity: Return replaces the typed line" wait_for 10 field_is "[en] Hola mundo"
echo "  field: $(field_text)"
check "zenity: the user's clipboard is untouched" clipboard_is "$user_clipboard"
check "zenity: the focus is back in zenity" wait_for 5 active_title_is "Velto entry"
type_text " ok"
check "zenity: typing goes on in the field" wait_for 10 field_is "[en] Hola mundo ok"
kill "$zpid" 2>/dev/null

# --- zenity at the output's bottom: the panel above the caret, Escape leaves the text ---
check "escape: a fresh zenity opens active" open_zenity "Velto escape"
"$kde_python" "$here/kwin_windows.py" move "Velto escape" 100 640
moved() { [ "$(window_rect "Velto escape" | awk '{ print $1, $2 }')" = "100 640" ]; }
wait_for 5 moved || echo "  zenity was not moved: $(window_line "Velto escape")"
type_text "leave me"
check "escape: the typed line arrives" wait_for 10 field_is "leave me"
before=$(state_count)
"$program" --inline
check "escape: the panel shows the answer" wait_for 15 more_than state_count "$before"
sleep 1
echo "  $(last_anchor)"
check "escape: the panel opens above the caret" eval 'last_anchor | grep -qF "dir=above"'
cards_now kde-inline-above
check "escape: the panel above shows one card, nothing of the earlier one (screenshot)" one_card kde-inline-above
ended=$(idle_count)
press Escape
check "escape: Escape ends the panel" wait_for 10 more_than idle_count "$ended"
sleep 0.5
check "escape: the text stays as typed" field_is "leave me"
check "escape: the user's clipboard is untouched" clipboard_is "$user_clipboard"
check "escape: the focus is back in zenity" wait_for 5 active_title_is "Velto escape"
kill "$zpid" 2>/dev/null

# --- Konsole: the command line, the answer typed in at the prompt --------------------
# bash with a prompt of "$ ", a count of the prompts shown (a second one
# would mean the line was run) and a key (Control+T) that writes the line
# being edited to a file without running it.
cat >"$tmp/bashrc" <<EOF
PS1='\$ '
PROMPT_COMMAND='printf x >>"$tmp/prompts"'
bind 'set enable-bracketed-paste off'
bind -x '"\C-t": printf "%s" "\$READLINE_LINE" >"$tmp/line"'
EOF
konsole --separate -p tabtitle="Velto konsole" -e bash --noprofile --rcfile "$tmp/bashrc" -i >"$tmp/konsole.log" 2>&1 &
kpid=$!
pids+=("$kpid")
konsole_active() { active_title | grep -q 'Konsole$'; }
check "konsole: comes up active, its shell ready" eval 'wait_for 20 konsole_active && wait_for 10 test -s "$tmp/prompts"'
konsole_title=$(active_title)
prompts_before=$(cat "$tmp/prompts" 2>/dev/null)
sleep 0.5
type_text "Hola mundo"
wl-copy "$user_clipboard"
check "konsole: the user's clipboard is set" wait_for 5 clipboard_is "$user_clipboard"
before=$(state_count)
"$program" --inline
check "konsole: velto --inline shows the answer for the command line" wait_for 15 more_than state_count "$before"
check "konsole: the command line was read through accessibility" \
  eval 'grep -F "[InlineMode] AX fallback captured 10 chars" "$vlog" >/dev/null'
# The terminal's top on the screen: its frame as AT-SPI tells it (relative to
# the window, as on Wayland) from the window's place KWin tells.
terminal_offset() {
  "$kde_python" - <<'PY'
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
def walk(node, depth=0):
    if depth > 30:
        return None
    if node.get_role() == Atspi.Role.TERMINAL:
        return node
    for i in range(node.get_child_count()):
        found = walk(node.get_child_at_index(i), depth + 1)
        if found is not None:
            return found
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_name() == "konsole":
        term = walk(app)
        if term is not None:
            print(Atspi.Component.get_extents(term, Atspi.CoordType.SCREEN).y)
            break
PY
}
# The prompt is the terminal's first line: the panel goes just below it.
panel_below_command_line() {
  local line y top
  line=$(last_anchor)
  y=$(sed -E 's/.*pos=\(([-0-9.]+), ([-0-9.]+)\).*/\2/' <<<"$line")
  top=$(( $(window_rect "$konsole_title" | awk '{ print $2 }') + $(terminal_offset) ))
  echo "  $line; the terminal's top at $top"
  "$kde_python" -c 'import sys; y, top = map(float, sys.argv[1:]); sys.exit(not (top + 8 <= y <= top + 50))' "$y" "$top"
}
check "konsole: the panel opens just below the command line" panel_below_command_line
sleep 1
cards_now kde-inline-konsole
check "konsole: the panel shows one card (screenshot)" one_card kde-inline-konsole
ended=$(idle_count)
press Return
check "konsole: Return ends the panel" wait_for 10 more_than idle_count "$ended"
typed_in() { log_has "$vlog" "[InlineMode] Translation pasted successfully"; }
check "konsole: the answer is typed in through KWin's fake input" wait_for 10 typed_in
sleep 0.5
press ctrl+t
line_is() { [ -f "$tmp/line" ] && [ "$(cat "$tmp/line")" = "$1" ]; }
check "konsole: the command line is the answer, as one line" wait_for 10 line_is "[en] Hola mundo"
echo "  command line: $(cat "$tmp/line" 2>/dev/null)"
check "konsole: the line was not run (no new prompt)" eval '[ "$(cat "$tmp/prompts")" = "$prompts_before" ]'
check "konsole: the user's clipboard is back" wait_for 5 clipboard_is "$user_clipboard"
check "konsole: the focus is back in Konsole" active_title_is "$konsole_title"
kill "$kpid" 2>/dev/null

check "the program ran the flows without a crash" kill -0 "$vpid"
check "the program's log has no Gtk-CRITICAL" eval '! grep -F "Gtk-CRITICAL" "$vlog"'
kill "$vpid" 2>/dev/null; wait "$vpid" 2>/dev/null
echo "--- program log ---"; cat "$vlog"
echo "$passed passed, $failed failed"
