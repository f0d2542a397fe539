#!/usr/bin/env bash
# Measures, through the velto program in a headless GNOME Shell (an X11
# client of its Xwayland, the velto-windows extension enabled), signed in on
# the reference service, the time from `velto --inline` (what a custom
# shortcut runs) to the preview card's first paint on the screen, in a native
# zenity entry whose line is read through accessibility, with the answer's
# first words on it. The words are seen by reading a small strip of the screen
# (the shell's Screenshot) where the card's first line lands, until dark text
# shows there on the light window; the first round finds that place from the
# program's log. Beside tests/wayland/measure_inline.sh (sway), the same probe.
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
((failed == 0)) || { echo "the set-up failed" >&2; exit 1; }

now_ms() { date +%s%3N; }
darkest() { python3 "$here/shell_screenshot.py" --darkest "$1" "$2" 60 20 2>/dev/null || echo 255; }
panel_ended() { (( $(idle_count) > ended )); }

# The probe's place: the start of the card's first line of text.
open_entry wayland "Velto measure"
keys "Hola mundo"
wait_for 10 field_is "Velto measure" "Hola mundo"
"$program" --inline
wait_for 15 more_than state_count 0 || { echo "no preview in the first round" >&2; exit 1; }
read -r px py <<<"$(grep -F "[InlineMode] Panel anchor:" "$vlog" | tail -n 1 \
  | sed -E 's/.*pos=\(([-0-9.]+), ([-0-9.]+)\).*/\1 \2/' | awk '{ printf "%d %d\n", $1 + 20, $2 + 12 }')"
sleep 1
card=$(darkest "$px" "$py")
ended=$(idle_count)
keys -k Escape
wait_for 10 panel_ended
sleep 0.5
background=$(darkest "$px" "$py")
echo "probe at ($px, $py): darkest $background without the card, $card with its words"
(( background - card > 60 )) || { echo "the card cannot be told from the window behind it" >&2; exit 1; }
threshold=$(( (background + card) / 2 ))

times=()
for ((round = 1; round <= rounds; round++)); do
  sleep 1
  before=$(state_count)
  start=$(now_ms)
  "$program" --inline &
  asked=$!
  seen=""
  while (( $(now_ms) - start < 5000 )); do
    if (( $(darkest "$px" "$py") < threshold )); then seen=$(( $(now_ms) - start )); break; fi
  done
  wait "$asked"
  [ -n "$seen" ] || { echo "round $round: no card within 5 s" >&2; exit 1; }
  echo "round $round: card with words painted after $seen ms"
  times+=("$seen")
  wait_for 15 more_than state_count "$before"
  sleep 0.5
  ended=$(idle_count)
  keys -k Escape
  wait_for 10 panel_ended
done
printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END {
  m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
  printf "velto --inline -> card with words painted, median of %d: %d ms (min %d, max %d)\n", NR, m, v[1], v[NR] }'
