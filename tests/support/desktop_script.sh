# Shared by the shell scripts that drive the program in a private desktop
# (sourced): PASS/FAIL checks with their counts, a temporary directory and
# background processes ended on exit, polling, and windows by their title.

passed=0; failed=0
check() {  # check NAME COMMAND...: one PASS or FAIL line, counted
  local name="$1"; shift
  if "$@"; then echo "PASS $name"; passed=$((passed + 1)); else echo "FAIL $name"; failed=$((failed + 1)); fi
}

tmp=$(mktemp -d)
pids=()  # ended in reverse order on exit
cleanup() {
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[$i]}" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

# wait_for SECONDS COMMAND...: runs COMMAND every 50 ms until it succeeds or
# SECONDS have passed on the clock (a slow command is asked fewer times, the
# wait is no longer); it always runs at least once.
wait_for() {
  # The clock in microseconds, whatever the locale's decimal mark.
  local deadline=$(( ${EPOCHREALTIME/[.,]/} + $1 * 1000000 )); shift
  until "$@"; do
    (( ${EPOCHREALTIME/[.,]/} < deadline )) || return 1
    sleep 0.05
  done
}
window_id() { xdotool search --name "^$1\$" 2>/dev/null | head -n 1; }
mapped() { local id; id=$(window_id "$1"); [ -n "$id" ] && xwininfo -id "$id" | grep -q 'Map State: IsViewable'; }
