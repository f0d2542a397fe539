#!/usr/bin/env bash
# Sums the proportional set size (PSS) of a process and all its descendants,
# from /proc/PID/smaps_rollup. Usage: pss.sh PID   -> prints "TOTAL_KB" and one line per process.
set -uo pipefail
root="$1"
collect() {
  echo "$1"
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do collect "$child"; done
}
total=0
for pid in $(collect "$root" | sort -u); do
  kb=$(awk '/^Pss:/ {print $2}' /proc/"$pid"/smaps_rollup 2>/dev/null)
  [ -n "$kb" ] || continue
  total=$((total + kb))
  printf '  %-8s %-24s %8s kB\n' "$pid" "$(cat /proc/"$pid"/comm)" "$kb" >&2
done
echo "$total"
