#!/usr/bin/env bash
# Measures, through the velto program in a headless GNOME Shell (an X11
# client of its Xwayland, the velto-windows extension enabled), signed in on
# the reference service, the time from `velto --inline` (what a custom
# shortcut runs) to the preview card's first paint on the screen, in a native
# zenity entry whose line is read through accessibility, with the answer's
# first words on it. The words are seen by reading a small strip of the screen
# (the shell's Screenshot) where the card's first line lands, until it shows
# the card's light ground and its dark words there; the zenity sits at the
# screen's bottom, so the panel opens above its caret, the strip right of
# zenity, over the darker desktop, and the first round finds the card's row
# on a screenshot
# (tests/wayland/panel_cards.py). Beside tests/wayland/measure_inline.sh
# (sway), which waits for dark text at the same spot of the card.
# Prints each round and the median. Not a test.
# Usage: scripts/with-gnome --extension packaging/gnome-shell/velto-windows@tryvelto.com \
#          PATH/TO/measure_inline.sh PATH/TO/velto PATH/TO/velto-service CONFIG.json [rounds]
set -uo pipefail
program="$1"
service="$2"
config="$3"
rounds="${4:-10}"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/desktop_script.sh"
source "$here/gnome_session.sh"
source "$here/program_session.sh"
source "$here/../support/measure_inline.sh"
((failed == 0)) || { echo "the set-up failed" >&2; exit 1; }

# The card with its words: light ground and dark text in the strip.
card_shown() {
  local least most
  read -r least most < <(python3 "$here/shell_screenshot.py" --lumas "$px" "$py" 60 20 2>/dev/null || echo "255 0")
  ((most >= 200 && least <= 120))
}
escape() { keys -k Escape; }

# The probe's place: the start of the card's first line of text.
open_entry wayland "Velto measure"
python3 "$here/shell_windows.py" --move "Velto measure" 300 556
sleep 0.3
keys "Hola mundo buenos dias a todos"
wait_for 10 field_is "Velto measure" "Hola mundo buenos dias a todos"
"$program" --inline
wait_for 15 more_than state_count 0 || { echo "no preview in the first round" >&2; exit 1; }
sleep 1
python3 "$here/shell_screenshot.py" --ppm "$tmp/card.ppm" && python3 "$here/../wayland/panel_cards.py" "$tmp/card.ppm" \
  >"$tmp/card.cards"
# The card's first line, right of zenity's frame: the desktop there without the card.
right=$(window_line "Velto measure" | awk '{ print $5 + $7 + 10 }')
read -r px py <<<"$(awk -v x="$right" '$1 == "card" { print x, $3 + 8; exit }' "$tmp/card.cards")"
[ -n "$px" ] || { echo "no card on the first round's screenshot: $(cat "$tmp/card.cards")" >&2; exit 1; }
card_shown || { echo "the probe at ($px, $py) does not see the card's words" >&2; exit 1; }
hide_panel
sleep 0.5
! card_shown || { echo "the probe at ($px, $py) sees words without the card" >&2; exit 1; }
echo "probe at ($px, $py): the card's words seen there, and nothing like them without the card"

measure_rounds "$rounds"
