#!/usr/bin/env bash
# Measures the CPU the X11 key listener uses while idle and while the user
# types 10 keys a second (xdotool, into an xterm). Prints two lines; not a test.
# Usage: scripts/with-desktop tests/x11/measure_listener.sh [build dir]
set -euo pipefail
build="${1:-$(dirname "$0")/../../build}"
probe="$build/tests/x11/x11_tap_probe"
seconds=20
xterm -e 'cat >/dev/null' & term=$!
trap 'kill $term 2>/dev/null || true' EXIT
sleep 1
echo "idle: $("$probe" $seconds | tail -n1)"
# 10 keys a second: one character every 100 ms for the whole window.
( sleep 1; xdotool type --delay 100 "$(head -c $((seconds * 10)) /dev/zero | tr '\0' 'a')" ) &
echo "typing 10 keys/s: $("$probe" $seconds | tail -n1)"
wait
