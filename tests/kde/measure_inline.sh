#!/usr/bin/env bash
# Measures, through the velto program as a native Wayland client of a
# headless KWin (KDE Plasma's desktop), signed in on the reference service,
# the time from `velto --inline` (what a desktop shortcut runs) to the preview
# card's first paint on the output, in a zenity entry whose line is read
# through accessibility, with the answer's first words on it: as
# tests/wayland/measure_inline.sh does on sway. The words are seen by reading
# a small strip of the output (KWin's ScreenShot2, in one process for the
# whole wait) where the card's first line lands, until dark text shows there
# on the light window; the first round finds that place from the program's log.
# Prints each round and the median. Not a test.
# Usage: scripts/with-kwin PATH/TO/measure_inline.sh PATH/TO/velto PATH/TO/velto-service CONFIG.json \
#          PATH/TO/fake_input_probe [rounds]
set -uo pipefail
program="$1"
service="$2"
config="$3"
typist="$4"
rounds="${5:-10}"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/desktop_script.sh"
source "$here/kde_desktop.sh"
shots=""
source "$here/program_session.sh"
source "$here/../support/measure_inline.sh"
((failed == 0)) || { echo "the set-up failed" >&2; exit 1; }

darkest() { "$kde_shooter" "$here/kwin_screenshot.py" --darkest "$1" "$2"; }
escape() { press Escape; }
# KWin's screenshots in one process for the whole wait, which starts the program.
time_to_card() { "$kde_shooter" "$here/kwin_screenshot.py" --until-darker "$px" "$py" "$threshold" -- "$program" --inline; }

# The probe's place: the start of the card's first line of text, which must
# land on the dialog's light background (not on its buttons): a large one.
GDK_BACKEND=wayland zenity --entry --title="Velto measure" --text="Type here" --width=700 --height=420 \
  >/dev/null 2>&1 &
pids+=($!)
wait_for 20 active_title_is "Velto measure" && wait_for 10 field_is ""
type_text "Hola mundo"
wait_for 10 field_is "Hola mundo"
probe_dark_words

measure_rounds "$rounds"
