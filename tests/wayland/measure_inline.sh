#!/usr/bin/env bash
# Measures, through the velto program as a native Wayland client of a
# headless sway, signed in on the reference service, the time from
# `velto --inline` (what a compositor shortcut runs) to the preview card's
# first paint on the output, in a zenity entry whose line is read through
# accessibility, with the answer's first words on it. The words are seen by
# reading a small strip of the output (grim) where the card's first line
# lands, until dark text shows there on the light window; the first round
# finds that place from the program's log.
# Prints each round and the median. Not a test.
# Usage: scripts/with-sway PATH/TO/measure_inline.sh PATH/TO/velto PATH/TO/velto-service CONFIG.json [rounds]
set -uo pipefail
program="$1"
service="$2"
config="$3"
rounds="${4:-10}"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/desktop_script.sh"
shots=""
source "$here/program_session.sh"
source "$here/../support/measure_inline.sh"
((failed == 0)) || { echo "the set-up failed" >&2; exit 1; }

# The darkest value (0-255) of a 60x20 strip at X,Y of the output.
darkest() {
  grim -g "$1,$2 60x20" -t ppm - 2>/dev/null | python3 -c '
import sys
data = sys.stdin.buffer.read()
fields, pos = [], 0
while len(fields) < 4:  # P6, width, height, maxval, separated by white space
    while data[pos:pos + 1].isspace(): pos += 1
    end = pos
    while not data[end:end + 1].isspace(): end += 1
    fields.append(data[pos:end]); pos = end
pixels = data[pos + 1:]
print(min(pixels) if pixels else 255)'
}
escape() { wtype -k Escape; }
card_shown() { (( $(darkest "$px" "$py") < threshold )); }

# The probe's place: the start of the card's first line of text.
open_zenity "Velto measure"
wtype "Hola mundo"
wait_for 10 field_is "Hola mundo"
probe_dark_words

measure_rounds "$rounds"
