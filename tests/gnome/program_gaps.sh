#!/usr/bin/env bash
# The velto program in a headless GNOME Shell that lacks what the program
# would use: Velto's GNOME Shell extension is not enabled, and the user
# declines the remote control dialog. The start says exactly what is
# missing (the log's lines and the session the pages are sent); in a native
# zenity the panel shows at the bottom centre of the screen (the window's
# place is unknown) and Return still replaces the line through
# accessibility; in GNOME Terminal the answer cannot be typed, which the log
# says, and the user's clipboard is given back.
# Usage (inside scripts/with-gnome, without the extension):
#   program_gaps.sh PATH/TO/velto PATH/TO/velto-service CONFIG.json WxH
# Ends with "N passed, N failed".
set -uo pipefail
program="$1"
service="$2"
config="$3"
size="$4"
width=${size%x*}; height=${size#*x}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/desktop_script.sh"
source "$here/gnome_session.sh"
echo "runtime: ${XDG_RUNTIME_DIR:-}"
portal_answer=deny
source "$here/program_session.sh"

check "the start says the extension is missing, and how to enable it" \
  log_has "$vlog" "GNOME Shell runs no velto-windows@tryvelto.com extension"
check "the start's notice names both gaps" eval 'grep -F "[session]" "$vlog" | grep -F "remote control dialog" \
  | grep -qF "gnome-extensions enable velto-windows@tryvelto.com"'

user_clipboard="user clipboard ✓ $$"
check "zenity: a native entry opens focused" open_entry wayland "Velto gaps"
keys "Hola mundo"
check "zenity: the typed line arrives" wait_for 10 field_is "Velto gaps" "Hola mundo"
printf '%s' "$user_clipboard" | xclip -selection clipboard
before=$(state_count)
"$program" --inline
check "zenity: velto --inline shows the answer in the panel" wait_for 15 more_than state_count "$before"
at_bottom_centre() {
  local line x y
  line=$(last_anchor)
  read -r x y <<<"$(sed -E 's/.*pos=\(([-0-9.]+), ([-0-9.]+)\).*/\1 \2/' <<<"$line")"
  echo "  $line"
  grep -F "[CursorPosition]" "$vlog" | tail -n 3 | sed 's/^/  /'
  # Above the stand-in for the pointer, on the last row at the middle of the
  # screen; the card's left edge lies left of the middle.
  grep -qF "Mouse fallback position: ($((width / 2)), $((height - 1)))" "$vlog" && grep -qF "dir=above" <<<"$line" \
    && python3 -c 'import sys; x, w = float(sys.argv[1]), float(sys.argv[2]); sys.exit(not (w / 2 - 300 <= x <= w / 2))' \
      "$x" "$width"
}
check "zenity: without the window's place, the panel shows at the bottom centre of the screen" at_bottom_centre
ended=$(idle_count)
keys -k Return
check "zenity: Return ends the panel" wait_for 10 more_than idle_count "$ended"
check "zenity: Return replaces the typed line through accessibility" wait_for 10 field_is "Velto gaps" "[en] Hola mundo"
check "zenity: the user's clipboard is untouched" clipboard_is "$user_clipboard"
kill "$zpid" 2>/dev/null

terminal_text() { python3 "$here/atspi_terminal.py" "Velto gaps terminal" 2>/dev/null; }
terminal_line_is() { [ "$(terminal_text | awk 'NF { line = $0 } END { print line }')" = "$1" ]; }
gnome-terminal --title "Velto gaps terminal" -- env PS1='$ ' bash --norc --noprofile -i >"$tmp/terminal.log" 2>&1
check "terminal: GNOME Terminal opens focused" wait_for 20 focused_title_is "Velto gaps terminal"
wait_for 10 terminal_line_is '$' || true
keys "Hola mundo"
wait_for 10 terminal_line_is '$ Hola mundo' || true
before=$(state_count)
"$program" --inline
check "terminal: velto --inline shows the answer" wait_for 15 more_than state_count "$before"
sleep 0.5
ended=$(idle_count)
keys -k Return
check "terminal: Return ends the panel" wait_for 10 more_than idle_count "$ended"
cannot_type() { grep -F "[InlineMode]" "$vlog" | grep -qF "A native Wayland window has the focus"; }
check "terminal: the log says the answer cannot be typed into the native terminal" wait_for 10 cannot_type
grep -F "A native Wayland window has the focus" "$vlog" | tail -n 1 | sed 's/^/  /'
check "terminal: its command line is left as it was" terminal_line_is '$ Hola mundo'
check "terminal: the user's clipboard is back" wait_for 5 clipboard_is "$user_clipboard"

kill "$vpid" 2>/dev/null; wait "$vpid" 2>/dev/null
echo "--- program log ---"; cat "$vlog"
echo "$passed passed, $failed failed"
