#!/usr/bin/env bash
# The whole inline flow through the velto program as a native Wayland client
# of sway, signed in on the reference service: triggered by `velto --inline`
# (what a compositor shortcut runs), the panel shown as a layer surface at the
# caret, Return replacing the typed line, Escape leaving it, the user's
# clipboard given back; in zenity (read and written through accessibility),
# in a Qt 5 editor (a native Wayland client whose caret rectangle has no
# size at the end of its text) and in foot (which shows nothing to
# accessibility: the selected text is taken and the answer typed in at the
# prompt). Each panel, below and above its caret, shows exactly one card with
# its whole shadow (screenshots read back from grim): nothing of an earlier
# panel stays on its surface.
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

# The cards on the output now (tests/wayland/panel_cards.py on a grim
# screenshot): "cards N", "card X Y W H" each, "shadow NEAR FAR".
cards_now() {  # cards_now NAME: also keeps the screenshot as NAME.png
  grim -t ppm "$tmp/$1.ppm" 2>/dev/null && python3 "$here/panel_cards.py" "$tmp/$1.ppm" >"$tmp/$1.cards"
  [ -n "$shots" ] && grim "$shots/$1.png" 2>/dev/null
  sed 's/^/  /' "$tmp/$1.cards"
}
one_card() { [ "$(head -n 1 "$tmp/$1.cards" 2>/dev/null)" = "cards 1" ]; }
# The shadow reaches 10 points beside the card: darker there than the background.
shadow_beside() {
  local near far
  read -r _ near far < <(grep '^shadow ' "$tmp/$1.cards")
  [ -n "$near" ] && ((near <= far - 2))
}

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
  line=$(last_anchor)
  read -r x y <<<"$(sed -E 's/.*pos=\(([-0-9.]+), ([-0-9.]+)\).*/\1 \2/' <<<"$line")"
  read -r zx zy zw zh <<<"$(window_rect zenity)"
  echo "  $line; zenity at $zx,$zy ${zw}x$zh"
  python3 -c 'import sys; x, y, zx, zy, zw, zh = map(float, sys.argv[1:])
sys.exit(not (zx <= x <= zx + zw and zy <= y <= zy + zh + 60))' "$x" "$y" "$zx" "$zy" "$zw" "$zh"
}
check "zenity: the panel is placed at the caret, inside zenity's window" panel_at_caret
sleep 1
cards_now wayland-inline-preview
check "zenity: the panel shows one card (screenshot)" one_card wayland-inline-preview
check "zenity: the card's shadow is whole beside it, not cut at the surface's edge" shadow_beside wayland-inline-preview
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

# --- zenity at the output's bottom: the panel above the caret, Escape leaves the text ---
check "escape: a fresh zenity opens focused" open_zenity "Velto escape"
swaymsg '[title="Velto escape"] floating enable, move position 100 620' >/dev/null
sleep 0.3
wtype "leave me"
check "escape: the typed line arrives" wait_for 10 field_is "leave me"
before=$(state_count)
"$program" --inline
check "escape: the panel shows the answer" wait_for 15 more_than state_count "$before"
sleep 1
echo "  $(last_anchor)"
check "escape: the panel opens above the caret" eval 'last_anchor | grep -qF "dir=above"'
cards_now wayland-inline-above
# The earlier panel's card lay at its surface's top, where this one is clear.
check "escape: the panel above shows one card, nothing of the earlier one (screenshot)" one_card wayland-inline-above
ended=$(idle_count)
wtype -k Escape
check "escape: Escape ends the panel" wait_for 10 more_than idle_count "$ended"
sleep 0.5
check "escape: the text stays as typed" field_is "leave me"
check "escape: the user's clipboard is untouched" clipboard_is "$user_clipboard"
check "escape: the focus is back in zenity" wait_for 5 focused_title_is "Velto escape"
kill "$zpid" 2>/dev/null

# --- a Qt 5 editor: its caret rectangle has no size, the panel still at the caret ---------
qt_text() { python3 "$here/atspi_text.py" velto-qt-editor 2>/dev/null; }
qt_text_is() { [ "$(qt_text)" = "$1" ]; }
QT_QPA_PLATFORM=wayland QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 python3 "$here/qt_editor.py" "Velto Qt" \
  >"$tmp/qt.log" 2>&1 &
qpid=$!
pids+=("$qpid")
check "qt: a Qt 5 editor opens focused, as a native Wayland client" wait_for 20 focused_title_is "Velto Qt"
wait_for 10 qt_text_is "" || echo "  the editor's text is not on the accessibility bus: $(qt_text; tail -n 3 "$tmp/qt.log")"
wtype "Hola mundo"
check "qt: the typed line arrives" wait_for 10 qt_text_is "Hola mundo"
before=$(state_count)
"$program" --inline
check "qt: the panel shows the answer" wait_for 15 more_than state_count "$before"
# The caret follows "Hola mundo" on the first line: the panel lies right of
# the editor's left edge (not at its corner, nor at the pointer's stand-in
# at the output's bottom) and just below that line.
panel_at_qt_caret() {
  local line x y qx qy qw qh
  line=$(last_anchor)
  read -r x y <<<"$(sed -E 's/.*pos=\(([-0-9.]+), ([-0-9.]+)\).*/\1 \2/' <<<"$line")"
  read -r qx qy qw qh <<<"$(window_rect velto-qt-editor)"
  echo "  $line; the editor at $qx,$qy ${qw}x$qh"
  grep -F "[CursorPosition]" "$vlog" | tail -n 3 | sed 's/^/  /'
  python3 -c 'import sys; x, y, qx, qy = map(float, sys.argv[1:])
sys.exit(not (qx + 40 <= x <= qx + 200 and qy + 10 <= y <= qy + 60))' "$x" "$y" "$qx" "$qy"
}
check "qt: the panel is placed at the caret" panel_at_qt_caret
sleep 1
cards_now wayland-inline-qt
# The earlier panel opened above its caret: its card lay at its surface's bottom.
check "qt: the panel shows one card, nothing of the earlier one (screenshot)" one_card wayland-inline-qt
ended=$(idle_count)
wtype -k Return
check "qt: Return ends the panel" wait_for 10 more_than idle_count "$ended"
check "qt: Return replaces the typed line" wait_for 10 qt_text_is "[en] Hola mundo"
echo "  editor: $(qt_text)"
kill "$qpid" 2>/dev/null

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
# No toolkit assertion failed (the tray's status-icon fallback, which has no
# window on Wayland, failed two each start).
check "the program's log has no Gtk-CRITICAL" eval '! grep -F "Gtk-CRITICAL" "$vlog"'
kill "$vpid" 2>/dev/null; wait "$vpid" 2>/dev/null
echo "--- program log ---"; cat "$vlog"
echo "$passed passed, $failed failed"
