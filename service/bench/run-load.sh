#!/usr/bin/env bash
# Load measurement of one velto-service node with the echo engine: CLIENTS
# concurrent streams (default 1000) of 11 pieces DELAY_MS apart (default 30),
# ROUNDS times (default 3). Prints time to the first piece and stream duration
# (p50/p99/max), errors, and the node's resident memory (idle, highest sample
# under load, peak VmHWM) and thread count.
#   service/bench/run-load.sh [CLIENTS] [ROUNDS] [PIECE_SIZE] [DELAY_MS]
# VELTO_SERVICE_BIN measures another build of the service (e.g. an older one).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VELTO_BUILD:-$root/build}"
bin="${VELTO_SERVICE_BIN:-$build/service/velto-service}"
clients="${1:-1000}"; rounds="${2:-3}"; piece="${3:-4}"; delay="${4:-30}"
dir="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT
key="$(python3 -c 'import json,sys;print(json.load(open(sys.argv[1]))["serviceApiKey"])' "$root/config/velto.json")"
cat >"$dir/config.json" <<JSON
{"port": 0, "data_dir": "$dir", "api_key": "$key",
 "jwt_secret": "load-measurement-secret-0123456789abcdef",
 "engine": "echo", "echo": {"piece_size": $piece, "delay_ms": $delay}}
JSON
"$bin" --config "$dir/config.json" >"$dir/log" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q listening "$dir/log" && break; sleep 0.1; done
url="$(grep -o 'http://127.0.0.1:[0-9]*' "$dir/log" | head -n 1)"
idle_rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
( while kill -0 "$pid" 2>/dev/null; do
    awk '/VmRSS/ {r=$2} /Threads/ {t=$2} END {print r, t}' "/proc/$pid/status"; sleep 0.05
  done ) >"$dir/samples" 2>/dev/null &
sampler=$!
status=0
"$build/service/velto-service-load" streams "$url" "$key" "$clients" "$rounds" || status=$?
kill "$sampler" 2>/dev/null || true
peak_sample=$(sort -n "$dir/samples" | tail -n 1 | awk '{print $1}')
threads=$(sort -n -k2 "$dir/samples" | tail -n 1 | awk '{print $2}')
hwm=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
echo "echo engine: piece_size $piece, delay_ms $delay; result 44 code points ($(( (44 + piece - 1) / piece )) pieces)"
echo "service resident memory: idle ${idle_rss} kB, highest sample under load ${peak_sample} kB, peak (VmHWM) ${hwm} kB; threads at most ${threads}"
exit "$status"
