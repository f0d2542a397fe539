#!/usr/bin/env bash
# Measures, through the velto program signed in on the reference service, the
# time from the second Alt release to the preview card's first paint on the
# screen and to the first streamed words painted on it, in three places: a GTK entry and a GTK text view (zenity) whose line
# is read through accessibility, and the same entry with its accessibility
# switched off (NO_AT_BRIDGE=1), where the line is captured with keystrokes.
# Prints each round, then per place the medians: second release to the
# window shown (mapped), to the card painted and to the first words painted;
# where the line is read through accessibility the card shows at the second
# release, and the medians of the line's read (the program's log) and of
# window shown to card painted (about a frame) say what its floor is; the
# keystroke capture waits for the 250 ms double-tap decision, and its card's
# time is shown without that window too. Not a test.
# Usage: scripts/with-desktop tests/x11/measure_program_inline.sh [build dir] [rounds] [places]
#   places: any of "entry text-view keystrokes" (default: all three)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds="${2:-10}"
places="${3:-entry text-view keystrokes}"
program="$build/src/platform/linux/velto"
service="$build/service/velto-service"
probe="$build/tests/x11/x11_paint_probe"
source "$root/tests/support/desktop_script.sh"
check() { local name="$1"; shift; "$@" || { echo "failed: $name" >&2; exit 1; }; }  # a set-up step
source "$here/program_session.sh"

decision_window=250
median_of() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
start_service
settings replace
start_velto measure
sign_in

summary=()
for place in $places; do
  case "$place" in
    entry) open_dialog "Velto entry" --entry ;;
    text-view) open_dialog "Velto text view" --text-info --editable ;;
    keystrokes) export NO_AT_BRIDGE=1; open_dialog "Velto entry without accessibility" --entry; unset NO_AT_BRIDGE ;;
    *) echo "unknown place $place" >&2; exit 2 ;;
  esac
  results=()
  words=()
  shown_all=()
  reads_before=$(grep -c 'the card shows at the second tap' "$vlog")
  for ((round = 0; round < rounds; round++)); do
    xdotool type --delay 10 "medir esto"
    sleep "${PAUSE:-0.3}"
    line=$("$probe")
    ms=$(grep -o 'paint_ms=[a-z0-9]*' <<<"$line"); ms=${ms#paint_ms=}
    shown=$(grep -o 'shown_ms=[0-9-]*' <<<"$line"); shown=${shown#shown_ms=}
    first=$(grep -o 'words_ms=[a-z0-9]*' <<<"$line"); first=${first#words_ms=}
    if [ "$ms" = none ]; then
      echo "$place round $round: the card did not appear"
      continue
    fi
    echo "$place round $round: second Alt release to window shown $shown ms, to card painted $ms ms, to first words painted $first ms"
    results+=("$ms")
    shown_all+=("$shown")
    [ "$first" != none ] && words+=("$first")
    sleep 0.5
    xdotool key Escape
    wait_for 5 unmapped InlinePreview
    sleep 0.8
    xdotool key ctrl+a BackSpace
  done
  kill "$zpid" 2>/dev/null
  sleep 0.5
  n=${#results[@]}
  if ((n == 0)); then summary+=("$place: no round painted"); continue; fi
  sorted=$(printf '%s\n' "${results[@]}" | sort -n)
  median=$(sed -n "$(((n + 1) / 2))p" <<<"$sorted")
  shown_median=$(median_of "${shown_all[@]}")
  summary+=("$place: rounds $n, window shown median $shown_median ms, card painted median $median ms, min $(head -n1 <<<"$sorted"), max $(tail -n1 <<<"$sorted")")
  if [ "$place" = keystrokes ]; then
    summary+=("$place: card painted minus the decision window $((median - decision_window)) ms")
  fi
  # The early card's line reads of this place, from the program's log.
  mapfile -t reads < <(grep -o 'chars in [0-9]* ms; the card shows at the second tap' "$vlog" | tail -n +$((reads_before + 1)) | grep -o '[0-9]* ms' | grep -o '[0-9]*')
  if ((${#reads[@]} > 0)); then
    summary+=("$place: early cards ${#reads[@]}, line read through accessibility median $(median_of "${reads[@]}") ms")
  fi
  nw=${#words[@]}
  if ((nw == 0)); then summary+=("$place: no round painted its first words"); continue; fi
  sorted=$(printf '%s\n' "${words[@]}" | sort -n)
  summary+=("$place: rounds $nw, first words painted median $(sed -n "$(((nw + 1) / 2))p" <<<"$sorted") ms, min $(head -n1 <<<"$sorted"), max $(tail -n1 <<<"$sorted")")
done
[ -n "${SHOW_LOG:-}" ] && cat "$vlog"
printf '%s\n' "${summary[@]}"
