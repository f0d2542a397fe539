#!/usr/bin/env bash
# An application that stops answering cannot freeze the program. The velto
# program, signed in, a tray host and an accessible GTK entry
# (tools/hanging_entry.py) on the private desktop of scripts/with-desktop; the
# entry's main loop then blocks while it stays on the accessibility bus. A
# double tap must show the panel with a plain message (nothing is read, no key
# is pressed into the hung application), the tray menu must open Settings, and
# the program's main loop (VELTO_MAIN_LOOP_WATCH: it logs every tick of a
# 10 ms timer that comes more than 4 ms late) must never stall long meanwhile.
# Prints the longest stall. Usage: program_hang_test.sh PATH/TO/velto PATH/TO/velto-service
# Ends with "N passed, N failed".
set -uo pipefail
program="$1"
service="$2"
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$here/../support/desktop_script.sh"
source "$here/program_session.sh"
# The longest stall allowed while the application hangs: a few frames, for a
# loaded machine showing the panel's web view (measured: under a frame); one
# accessibility call on the main loop would cost a whole D-Bus timeout (1 s).
stall_budget_ms=100

/usr/bin/python3 "$root/tests/gui/sni_host.py" serve "$tmp/sni.state" >"$tmp/sni.log" 2>&1 &
pids+=("$!")
wait_for 5 dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
  string:org.kde.StatusNotifierWatcher >/dev/null 2>&1
start_service || { echo "0 passed, 1 failed"; exit 0; }
settings replace
export VELTO_MAIN_LOOP_WATCH=1
start_velto hang
sign_in

title="Velto hanging entry"
/usr/bin/python3 "$here/tools/hanging_entry.py" "$title" 25 >"$tmp/hanging.log" 2>&1 &
hpid=$!
pids+=("$hpid")
check "the hanging entry shows" wait_for 15 bash -c "[ -n \"\$(xdotool search --name '^$title\$' 2>/dev/null)\" ]"
app=$(window_id "$title")
xdotool windowactivate --sync "$app" 2>/dev/null
sleep 0.5
xdotool type --delay 25 "hola"
sleep 0.5
# A first flow while it answers reads its line through accessibility (so the
# program knows its focused element), and Escape leaves it.
double_tap
check "answering: the panel shows" wait_for 10 mapped InlinePreview
sleep 1
xdotool key Escape
check "answering: Escape hides the panel" wait_for 10 unmapped InlinePreview
sleep 1

from=$(wc -c <"$vlog")
kill -USR1 "$hpid"
check "the entry stops answering" wait_for 5 grep -q hanging "$tmp/hanging.log"
started=$(date +%s%N)
double_tap
check "hung: a double tap still shows the panel" wait_for 10 mapped InlinePreview
check "hung: the panel says the application is not answering" \
  wait_for 10 log_has "$vlog" "The application is not answering: nothing was read"
echo "  panel up $(( ($(date +%s%N) - started) / 1000000 )) ms after the double tap"
xdotool key Escape
check "hung: Escape hides the panel" wait_for 10 unmapped InlinePreview
/usr/bin/python3 "$root/tests/gui/sni_host.py" click "$tmp/sni.state" Settings
check "hung: the tray menu opens Settings" wait_for 5 mapped Settings
sleep 1
xdotool key Escape
check "hung: Escape hides Settings" wait_for 5 unmapped Settings
check "the entry was still hung throughout" bash -c "! grep -q 'answering again' '$tmp/hanging.log'"
stalls=$(tail -c +"$((from + 1))" "$vlog" | sed -n 's/^\[shell\] The main loop stalled \([0-9]*\) ms$/\1/p' | sort -n | tail -n 1)
echo "  the main loop's longest stall while the entry hung: ${stalls:-under 4} ms (budget $stall_budget_ms ms)"
check "the main loop never stalled past its budget" test "${stalls:-0}" -le "$stall_budget_ms"
check "no keystroke went into the hung entry" bash -c "! tail -c +$((from + 1)) '$vlog' | grep -q 'Keyboard captured'"
check "the program is still running" kill -0 "$vpid"
stop_velto
echo "--- program log ---"; cat "$vlog"
echo "$passed passed, $failed failed"
