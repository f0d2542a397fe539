#!/usr/bin/env bash
# What the balancer adds to a stream's first piece: the local cluster
# (scripts/run-cluster, echo engine, 11 pieces 30 ms apart) measured through
# HAProxy and straight to its nodes (the streams spread over them in turn, so
# each node carries what it carries behind the balancer), alternating, in one
# run. A third path is the same HAProxy configuration with only
# `option http-no-delay` taken out, which shows what that option is for: the
# pieces held back and sent together (the longest wait between two pieces
# grows past the 30 ms the engine waits).
#   service/bench/run-balancer-latency.sh [REPEATS] [CONCURRENT]
# For each path, REPEATS (default 10) samples of
#   idle:  10 streams one after another (no other load),
#   burst: CONCURRENT (default 500) streams at once;
# prints the median over the samples of each sample's p50 and p99 (ms).
# THREADS="1 4 15" adds a path per HAProxy thread count (nbthread).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VELTO_BUILD:-$root/build}"
repeats="${1:-10}"; concurrent="${2:-500}"
load="$build/service/velto-service-load"
[ -x "$load" ] || { echo "$load is not built (scripts/build)" >&2; exit 1; }
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
dir="$(mktemp -d)"
finish() {
  # The extra HAProxies, started inside command substitutions, left their ids here.
  if [ -f "$dir/extra.pids" ]; then
    while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$dir/extra.pids"
    while read -r pid; do
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    done <"$dir/extra.pids"
  fi
  VELTO_BUILD="$build" "$root/scripts/run-cluster" --stop --dir "$dir" >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap finish EXIT
key="$(python3 -c 'import json,sys;print(json.load(open(sys.argv[1]))["serviceApiKey"])' "$root/config/velto.json")"
VELTO_BUILD="$build" "$root/scripts/run-cluster" --dir "$dir" --engine echo \
  --config-extra '{"echo": {"piece_size": 4, "delay_ms": 30}}' >"$dir/run-cluster.log" 2>&1 ||
  { cat "$dir/run-cluster.log" >&2; exit 1; }
state() { python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print($1)" "$dir/cluster.json"; }
balancer="$(state 'd["balancer"]')"
nodes="$(state '",".join(n["url"] for n in d["nodes"])')"
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Another HAProxy on the same nodes, its configuration changed by a sed script.
variant() {
  local name="$1" script="$2" port
  port="$(free_port)"
  sed -e "s/^  bind 127\.0\.0\.1:[0-9]*$/  bind 127.0.0.1:$port/" -e "$script" "$dir/haproxy.cfg" >"$dir/$name.cfg"
  haproxy -f "$dir/$name.cfg" -db >"$dir/$name.log" 2>&1 &
  echo "$!" >>"$dir/extra.pids"
  for _ in $(seq 50); do
    curl -fsS -o /dev/null "http://127.0.0.1:$port/health" 2>/dev/null && break
    sleep 0.1
  done
  echo "http://127.0.0.1:$port"
}
names=("HAProxy" "straight to the nodes")
urls=("$balancer" "$nodes")
names+=("HAProxy without http-no-delay")
urls+=("$(variant no-delay-off '/^  option http-no-delay$/d')")
for threads in ${THREADS:-}; do
  names+=("HAProxy, nbthread $threads")
  urls+=("$(variant "threads-$threads" "s/^  nbthread .*/  nbthread $threads/")")
done

# One sample: "first-p50 first-p99 gap-p50" of a load run.
sample() {
  "$load" streams "$1" "$key" "$2" "$3" >"$dir/sample" 2>&1 || { cat "$dir/sample" >&2; return 1; }
  awk '/^time to first piece/ {f50=$7; f99=$9} /^longest wait between pieces/ {g=$7} END {print f50, f99, g}' "$dir/sample"
}
echo "load: $(uptime | sed 's/.*load average/load average/') ($(nproc) cores)"
results="$dir/results"
: >"$results"
for ((r = 0; r < repeats; r++)); do
  for i in "${!urls[@]}"; do
    echo "$i idle $(sample "${urls[$i]}" 1 10)" >>"$results"
    echo "$i burst $(sample "${urls[$i]}" "$concurrent" 1)" >>"$results"
  done
done
echo "load after: $(uptime | sed 's/.*load average/load average/')"
python3 - "$results" "$concurrent" "$repeats" "${names[@]}" <<'PY'
import statistics, sys
path, concurrent, repeats, names = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
rows = {}
for line in open(path):
    i, kind, f50, f99, gap = line.split()
    rows.setdefault((int(i), kind), []).append((float(f50), float(f99), float(gap)))
med = lambda i, kind, k: statistics.median(x[k] for x in rows[(i, kind)])
print(f"\ntime to first piece, ms (median of {repeats} samples each; idle: 10 streams one at a time;"
      f" burst: {concurrent} at once)")
print(f"{'path':34} {'idle p50':>9} {'idle p99':>9} {'burst p50':>10} {'burst p99':>10}   longest wait between pieces p50 (idle)")
for i, name in enumerate(names):
    print(f"{name:34} {med(i, 'idle', 0):9.1f} {med(i, 'idle', 1):9.1f} {med(i, 'burst', 0):10.1f} {med(i, 'burst', 1):10.1f}"
          f"   {med(i, 'idle', 2):.1f}")
print(f"\nthe balancer adds at p50: {med(0, 'idle', 0) - med(1, 'idle', 0):.1f} ms idle,"
      f" {med(0, 'burst', 0) - med(1, 'burst', 0):.1f} ms with {concurrent} streams at once")
PY
