#!/usr/bin/env bash
# Load measurement of velto-service with the echo engine: CLIENTS concurrent
# streams on loopback (default 100), ROUNDS times (default 5). Prints time to
# the first piece, streams completed per second, and the service's resident
# memory (peak VmHWM, and VmRSS sampled during the load).
#   service/bench/run-load.sh [CLIENTS] [ROUNDS] [PIECE_SIZE] [DELAY_MS]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VELTO_BUILD:-$root/build}"
clients="${1:-100}"; rounds="${2:-5}"; piece="${3:-4}"; delay="${4:-30}"
dir="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT
key="$(python3 -c 'import json,sys;print(json.load(open(sys.argv[1]))["serviceApiKey"])' "$root/config/velto.json")"
cat >"$dir/config.json" <<JSON
{"port": 0, "data_dir": "$dir", "api_key": "$key",
 "jwt_secret": "load-measurement-secret-0123456789abcdef",
 "engine": "echo", "echo": {"piece_size": $piece, "delay_ms": $delay}}
JSON
"$build/service/velto-service" --config "$dir/config.json" >"$dir/log" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q listening "$dir/log" && break; sleep 0.1; done
url="$(grep -o 'http://127.0.0.1:[0-9]*' "$dir/log" | head -n 1)"
idle_rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
peak_sample=0
( while kill -0 "$pid" 2>/dev/null; do
    awk '/VmRSS/ {print $2}' "/proc/$pid/status"; sleep 0.05
  done ) >"$dir/rss" 2>/dev/null &
sampler=$!
"$build/service/velto-service-load" "$url" "$key" "$clients" "$rounds"
kill "$sampler" 2>/dev/null || true
peak_sample=$(sort -n "$dir/rss" | tail -n 1)
hwm=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
echo "echo engine: piece_size $piece, delay_ms $delay; result length 44 code points"
echo "service resident memory: idle ${idle_rss} kB, highest sample under load ${peak_sample} kB, peak (VmHWM) ${hwm} kB"
