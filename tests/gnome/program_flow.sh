#!/usr/bin/env bash
# The whole inline flow through the velto program in a headless GNOME Shell,
# where it is an X11 client of the shell's Xwayland and reaches native
# applications through accessibility, the desktop portal's remote desktop
# (allowed in its dialog at start) and Velto's GNOME Shell extension (the
# focused window and its place): signed in on the reference service,
# triggered by `velto --inline` (what a custom shortcut runs). In a native
# zenity: the panel at the caret, holding the keyboard while up, Return
# replacing the typed line through accessibility, the focus back, the
# clipboard untouched; at the screen's bottom, the panel above the caret and
# Escape leaving the text. In GNOME Terminal (a native VTE terminal): its
# command line read through accessibility, the answer typed in at the prompt
# with the portal's keys, the user's clipboard given back.
# Usage (inside scripts/with-gnome --extension packaging/gnome-shell/velto-windows@tryvelto.com):
#   program_flow.sh PATH/TO/velto PATH/TO/velto-service CONFIG.json
#   CONFIG.json: the build's generated configuration (the service's address and key)
# Ends with "N passed, N failed". VELTO_GNOME_SHOTS: a folder for screenshots.
set -uo pipefail
program="$1"
service="$2"
config="$3"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/desktop_script.sh"
source "$here/gnome_session.sh"
echo "runtime: ${XDG_RUNTIME_DIR:-}"
shots="${VELTO_GNOME_SHOTS:-}"
[ -n "$shots" ] && [ -w "$shots" ] || shots=""

source "$here/program_session.sh"

frame_of() { window_line "$1" | awk '{ print $5, $6, $7, $8 }'; }
# The cards on the screen now (tests/wayland/panel_cards.py on the shell's
# screenshot): "cards N", "card X Y W H" each.
cards_now() {  # cards_now NAME: also keeps the screenshot as NAME.png
  python3 "$here/shell_screenshot.py" --ppm "$tmp/$1.ppm" 2>/dev/null \
    && python3 "$here/../wayland/panel_cards.py" "$tmp/$1.ppm" >"$tmp/$1.cards"
  [ -n "$shots" ] && python3 "$here/shell_screenshot.py" "$shots/$1.png" 2>/dev/null
  sed 's/^/  /' "$tmp/$1.cards" 2>/dev/null
}
one_card() { [ "$(head -n 1 "$tmp/$1.cards" 2>/dev/null)" = "cards 1" ]; }
panel_focused() { focused_title_is InlinePreview; }

# --- zenity: Return replaces the typed line ----------------------------------------
user_clipboard="user clipboard ✓ $$"
check "zenity: a native entry opens focused, its field on the accessibility bus" open_entry wayland "Velto entry"
python3 "$here/shell_windows.py" --move "Velto entry" 300 150
keys "Hola mundo"
check "zenity: the typed line arrives" wait_for 10 field_is "Velto entry" "Hola mundo"
printf '%s' "$user_clipboard" | xclip -selection clipboard
check "zenity: the user's clipboard is set" wait_for 5 clipboard_is "$user_clipboard"
before=$(state_count)
"$program" --inline
check "zenity: velto --inline shows the answer in the panel" wait_for 15 more_than state_count "$before"
panel_at_caret() {
  local x y zx zy zw zh
  read -r x y <<<"$(anchor_xy)"
  read -r zx zy zw zh <<<"$(frame_of "Velto entry")"
  echo "  $(last_anchor); zenity's frame at $zx,$zy ${zw}x$zh"
  grep -F "[CursorPosition]" "$vlog" | tail -n 2 | sed 's/^/  /'
  python3 -c 'import sys; x, y, zx, zy, zw, zh = map(float, sys.argv[1:])
sys.exit(not (zx <= x <= zx + zw and zy + 40 <= y <= zy + zh + 10))' "$x" "$y" "$zx" "$zy" "$zw" "$zh"
}
check "zenity: the panel is placed at the caret, inside zenity's window (its place from the extension)" panel_at_caret
check "zenity: the panel holds the keyboard while it is up" wait_for 5 panel_focused
sleep 1
cards_now gnome-inline-preview
check "zenity: the panel shows one card (screenshot)" one_card gnome-inline-preview
ended=$(idle_count)
keys -k Return
check "zenity: Return ends the panel" wait_for 10 more_than idle_count "$ended"
check "zenity: Return replaces the typed line (through accessibility)" wait_for 10 field_is "Velto entry" "[en] Hola mundo"
echo "  field: $(field_text "Velto entry")"
check "zenity: the user's clipboard is untouched" clipboard_is "$user_clipboard"
check "zenity: the focus is back in zenity" wait_for 5 focused_title_is "Velto entry"
keys " ok"
check "zenity: typing goes on in the field" wait_for 10 field_is "Velto entry" "[en] Hola mundo ok"
kill "$zpid" 2>/dev/null

# --- zenity at the screen's bottom: the panel above the caret, Escape leaves the text ---
check "escape: a fresh native zenity opens focused" open_entry wayland "Velto escape"
python3 "$here/shell_windows.py" --move "Velto escape" 300 556
sleep 0.3
keys "leave me"
check "escape: the typed line arrives" wait_for 10 field_is "Velto escape" "leave me"
before=$(state_count)
"$program" --inline
check "escape: the panel shows the answer" wait_for 15 more_than state_count "$before"
sleep 1
echo "  $(last_anchor)"
check "escape: the panel opens above the caret" eval 'last_anchor | grep -qF "dir=above"'
ended=$(idle_count)
keys -k Escape
check "escape: Escape ends the panel" wait_for 10 more_than idle_count "$ended"
sleep 0.5
check "escape: the text stays as typed" field_is "Velto escape" "leave me"
check "escape: the user's clipboard is untouched" clipboard_is "$user_clipboard"
check "escape: the focus is back in zenity" wait_for 5 focused_title_is "Velto escape"
kill "$zpid" 2>/dev/null

# --- GNOME Terminal: the command line read, the answer typed in at the prompt --------
terminal_text() { python3 "$here/atspi_terminal.py" "Velto terminal" 2>/dev/null; }
terminal_line_is() { [ "$(terminal_text | awk 'NF { line = $0 } END { print line }')" = "$1" ]; }
gnome-terminal --title "Velto terminal" -- env PS1='$ ' bash --norc --noprofile -i >"$tmp/terminal.log" 2>&1
check "terminal: GNOME Terminal opens focused" wait_for 20 focused_title_is "Velto terminal"
wait_for 10 terminal_line_is '$' || true
keys "Hola mundo"
check "terminal: the command line shows the typed words" wait_for 10 terminal_line_is '$ Hola mundo'
printf '%s' "$user_clipboard" | xclip -selection clipboard
check "terminal: the user's clipboard is set" wait_for 5 clipboard_is "$user_clipboard"
before=$(state_count)
"$program" --inline
check "terminal: velto --inline shows the answer for the command line" wait_for 15 more_than state_count "$before"
sleep 1
ended=$(idle_count)
keys -k Return
check "terminal: Return ends the panel" wait_for 10 more_than idle_count "$ended"
typed_in() { log_has "$vlog" "[InlineMode] Translation pasted successfully"; }
check "terminal: the answer is pasted" wait_for 10 typed_in
check "terminal: the answer replaced the command line at the prompt, not run" \
  wait_for 10 terminal_line_is '$ [en] Hola mundo'
echo "  terminal's last line: $(terminal_text | awk 'NF { line = $0 } END { print line }')"
check "terminal: the user's clipboard is back" wait_for 5 clipboard_is "$user_clipboard"

check "the program ran the flows without a crash" kill -0 "$vpid"
check "the program's log has no Gtk-CRITICAL" eval '! grep -F "Gtk-CRITICAL" "$vlog"'
kill "$vpid" 2>/dev/null; wait "$vpid" 2>/dev/null
echo "--- program log ---"; cat "$vlog"
echo "$passed passed, $failed failed"
