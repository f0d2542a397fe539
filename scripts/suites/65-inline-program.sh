#!/usr/bin/env bash
# The inline flow through the velto program itself, signed in on the reference
# service, in a private desktop (tests/x11/program_inline_test.sh): on a plain
# X server and with a compositor, since the preview window is drawn differently
# on each, and on a HiDPI session (window scale 2), where the panel is placed
# and clamped in points. Then the program pointed at two services of the user's
# choosing at run time (tests/x11/program_service_test.sh: Check, Save, signed
# out of one and in on the other, a line transformed by a local model server).
# Then nothing private in the logs (tests/x11/program_private_logs_test.sh:
# sign-up, sign-in with a password and with Google, an inline replace and a
# rewrite with marked strings, then every log searched for them). Last, an
# accessible application that stops answering while the panel, the tray menu
# and Settings are used (tests/x11/program_hang_test.sh).
# Then the session the program keeps (tests/x11/program_stored_session_test.sh:
# the double tap signed in with no window made, a token refreshed at start).
# The flow races real applications and the X server: a run with failures is
# repeated once in a fresh desktop, both logs kept, and the second run counts.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
velto_program_and_service || exit 0
mkdir -p "$VELTO_ARTIFACTS/logs"
run() {  # run LOG [with-desktop options]: one run; prints its "N passed, N failed" line
  local log="$1"; shift
  VELTO_TEST_SCALE="$scale" VELTO_ARTIFACTS="$VELTO_ARTIFACTS/$(basename "$log" .out)" timeout 600 "$VELTO_ROOT/scripts/with-desktop" "$@" \
    "$VELTO_ROOT/tests/x11/${test_script:-program_inline_test.sh}" "$program" "$service" >"$log" 2>&1
  grep -E '^(PASS|FAIL) |^  ' "$log" >&2
  grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1
}
passed=0; failed=0
for desktop in plain composited hidpi; do
  options=(); [ "$desktop" = composited ] && options=(--compositor)
  # hidpi: the session at a window scale of 2 (GDK_SCALE=2, Xft.dpi 192).
  scale=1; [ "$desktop" = hidpi ] && scale=2
  echo "== $desktop X server"
  line=$(run "$VELTO_ARTIFACTS/logs/inline-program-$desktop.out" "${options[@]}")
  if [[ ! "$line" =~ ^[0-9]+\ passed,\ 0\ failed$ ]]; then
    echo "running once more in a fresh desktop (first run: ${line:-no result})"
    line=$(run "$VELTO_ARTIFACTS/logs/inline-program-$desktop-retry.out" "${options[@]}")
  fi
  [ -n "$line" ] || line="0 passed, 1 failed"
  read -r p _ f _ <<<"$(tr -d ',' <<<"$line")"
  passed=$((passed + p)); failed=$((failed + f))
done
once() {  # once TITLE SCRIPT LOGNAME: one script in a desktop of its own, repeated once on failures
  echo "== $1"
  scale=1 test_script="$2"
  line=$(run "$VELTO_ARTIFACTS/logs/$3.out")
  if [[ ! "$line" =~ ^[0-9]+\ passed,\ 0\ failed$ ]]; then
    echo "running once more in a fresh desktop (first run: ${line:-no result})"
    line=$(run "$VELTO_ARTIFACTS/logs/$3-retry.out")
  fi
  [ -n "$line" ] || line="0 passed, 1 failed"
  read -r p _ f _ <<<"$(tr -d ',' <<<"$line")"
  passed=$((passed + p)); failed=$((failed + f))
}
once "the service chosen at run time" program_service_test.sh inline-program-service
once "nothing private in the logs" program_private_logs_test.sh inline-program-private-logs
# An accessible application that stops answering: the panel, the tray menu and
# Settings keep answering, the flow ends with a message.
once "an application that hangs" program_hang_test.sh program-hang
once "the session the program keeps" program_stored_session_test.sh inline-program-stored-session
echo "$passed passed, $failed failed"
