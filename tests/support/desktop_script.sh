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

wait_for() {  # wait_for SECONDS COMMAND...: polls every 50 ms
  local n=$(($1 * 20)); shift
  for ((k=0; k<n; k++)); do "$@" && return 0; sleep 0.05; done
  return 1
}
window_id() { xdotool search --name "^$1\$" 2>/dev/null | head -n 1; }
mapped() { local id; id=$(window_id "$1"); [ -n "$id" ] && xwininfo -id "$id" | grep -q 'Map State: IsViewable'; }
