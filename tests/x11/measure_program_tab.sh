#!/usr/bin/env bash
# Measures, through the velto program signed in on the reference service, the
# time from Tab on the preview card (the next instruction: the panel drops the
# answer and asks again) until the new answer's first words are painted on the
# card, in a GTK entry (zenity) whose line is read through accessibility. Each
# round double-taps Alt, waits for the first answer painted and finished, then
# presses Tab (tests/x11/tools/paint_probe.cpp, `x11_paint_probe tab`) and
# takes the card away with Escape. The instructions are the default ones, so
# the rounds step from none to "More formal". The reference service's echo
# engine answers at once, so the old words usually go in the frame that paints
# the new ones; the probe then sees the line change, not a blank line between.
# Prints each round, then the medians of Tab to the old words gone (where a
# frame showed them gone) and to the new words painted; the last round's card
# goes to test-artifacts/screenshots/measure-tab-after.png. Not a test.
# Usage: scripts/with-desktop tests/x11/measure_program_tab.sh [build dir] [rounds]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds="${2:-10}"
program="$build/src/platform/linux/velto"
service="$build/service/velto-service"
probe="$build/tests/x11/x11_paint_probe"
shots="${VELTO_ARTIFACTS:-$root/test-artifacts}/screenshots"
mkdir -p "$shots"
source "$root/tests/support/desktop_script.sh"
check() { local name="$1"; shift; "$@" || { echo "failed: $name" >&2; exit 1; }; }  # a set-up step
source "$here/program_session.sh"

median_of() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
start_service
settings replace
start_velto measure
sign_in
open_dialog "Velto entry" --entry

words=()
cleared=()
for ((round = 0; round < rounds; round++)); do
  xdotool type --delay 10 "medir esto"
  sleep "${PAUSE:-0.3}"
  first=$("$probe")
  if ! grep -q 'words_ms=[0-9]' <<<"$first"; then
    echo "round $round: the first answer was not painted ($first)"
  else
    sleep 0.8  # the first answer finished
    line=$("$probe" tab)
    ms=$(grep -o 'words_ms=[a-z0-9]*' <<<"$line"); ms=${ms#words_ms=}
    gone=$(grep -o 'cleared_ms=[a-z0-9-]*' <<<"$line"); gone=${gone#cleared_ms=}
    echo "round $round: Tab to the old words gone $gone ms, to the new words painted $ms ms"
    [ "$ms" != none ] && words+=("$ms")
    [ "$gone" != none ] && cleared+=("$gone")
    sleep 0.5
    # The card as the last round left it: the answer that follows the instruction.
    ((round == rounds - 1)) && import -window root "$shots/measure-tab-after.png" 2>/dev/null
  fi
  xdotool key Escape
  wait_for 5 unmapped InlinePreview
  sleep 0.8
  xdotool key ctrl+a BackSpace
done
kill "$zpid" 2>/dev/null
[ -n "${SHOW_LOG:-}" ] && cat "$vlog"
n=${#words[@]}
if ((n == 0)); then echo "no round painted the new answer"; exit 1; fi
sorted=$(printf '%s\n' "${words[@]}" | sort -n)
((${#cleared[@]} > 0)) && echo "rounds ${#cleared[@]}, Tab to the old words gone median $(median_of "${cleared[@]}") ms"
echo "rounds $n, Tab to the new answer's first words painted median $(median_of "${words[@]}") ms, min $(head -n1 <<<"$sorted"), max $(tail -n1 <<<"$sorted")"
