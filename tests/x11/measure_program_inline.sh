#!/usr/bin/env bash
# Measures, through the velto program signed in on the reference service, the
# time from the second Alt release to the preview card's first paint on the
# screen, and that time minus the waits the flow is designed to make (the
# double-tap decision window and the capture's pauses). Not a test.
# Usage: scripts/with-desktop tests/x11/measure_program_inline.sh [build dir] [rounds]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds="${2:-10}"
program="$build/src/platform/linux/velto"
service="$build/service/velto-service"
probe="$build/tests/x11/x11_paint_probe"
source "$root/tests/support/desktop_script.sh"
check() { local name="$1"; shift; "$@" || { echo "failed: $name" >&2; exit 1; }; }  # a set-up step
source "$here/program_session.sh"

# 250 ms double-tap decision window, 50 ms after the clipboard marker, two
# chords of 10 ms with 50 / 100 ms settles, 100 ms after selecting, 150 ms
# after copying.
designed_waits=720
start_service
settings replace
start_velto measure
sign_in
open_dialog "Velto entry" --entry
results=()
for ((round = 0; round < rounds; round++)); do
  xdotool type --delay 10 "medir esto"
  sleep "${PAUSE:-0.3}"
  line=$("$probe")
  ms=$(grep -o 'paint_ms=[a-z0-9]*' <<<"$line"); ms=${ms#paint_ms=}
  shown=$(grep -o 'shown_ms=[0-9-]*' <<<"$line"); shown=${shown#shown_ms=}
  if [ "$ms" = none ]; then
    echo "round $round: the card did not appear"
    id=$(window_id InlinePreview); [ -n "$id" ] && xwininfo -id "$id" -shape | grep -E "Absolute|shape extents"
    import -window root "$tmp/../velto-measure-round-$round.png" 2>/dev/null
    continue
  fi
  echo "round $round: second Alt release to window shown $shown ms, to card painted $ms ms, minus designed waits $((ms - designed_waits)) ms"
  results+=("$ms")
  sleep 0.5
  xdotool key Escape
  wait_for 5 unmapped InlinePreview
  sleep 0.8
  xdotool key ctrl+a BackSpace
done
[ -n "${SHOW_LOG:-}" ] && cat "$vlog"
sorted=$(printf '%s\n' "${results[@]}" | sort -n)
n=${#results[@]}
((n > 0)) || exit 1
median=$(sed -n "$(((n + 1) / 2))p" <<<"$sorted")
echo "rounds $n: median $median ms (minus designed waits $((median - designed_waits)) ms), min $(head -n1 <<<"$sorted"), max $(tail -n1 <<<"$sorted")"
