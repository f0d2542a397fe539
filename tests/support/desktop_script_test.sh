#!/usr/bin/env bash
# The polling of tests/support/desktop_script.sh: wait_for's bound is time on
# the clock, however long each try takes, and a try that succeeds ends it.
# Exits non-zero when a case fails.
set -uo pipefail
source "$(dirname "$0")/desktop_script.sh"

calls="$tmp/calls"
counted() {  # counted SECONDS-PER-TRY SUCCEED-ON-TRY (0: never): one try, counted in $calls
  local n=$(($(cat "$calls" 2>/dev/null || echo 0) + 1))
  echo "$n" >"$calls"
  sleep "$1"
  (( $2 > 0 && n >= $2 ))
}
tries() { cat "$calls" 2>/dev/null || echo 0; }
case_is() {  # case_is EXPECTED-STATUS MIN-TRIES MAX-TRIES SECONDS SECONDS-PER-TRY SUCCEED-ON-TRY
  rm -f "$calls"
  wait_for "$4" counted "$5" "$6"
  local status=$? n
  n=$(tries)
  [ "$status" -eq "$1" ] && (( n >= $2 && n <= $3 )) || { echo "  status $status after $n tries"; return 1; }
}

#                                                                  status min max bound per-try succeed-on
check "a try that succeeds ends the wait at once"                  case_is 0 1 1 5 0 1
check "the wait goes on past failed tries until one succeeds"      case_is 0 3 3 5 0 3
# Each try takes 0.4 s: a bound of 1 s leaves room for three, not the twenty
# a count of polls would make (eight seconds).
check "a slow command is tried only as often as the bound allows"  case_is 1 2 4 1 0.4 0
check "a bound of 0 s still tries once"                            case_is 1 1 1 0 0 0

echo "$passed passed, $failed failed"
((failed == 0))
