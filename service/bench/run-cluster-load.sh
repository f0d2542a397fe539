#!/usr/bin/env bash
# Measurements through the local cluster (scripts/run-cluster: PostgreSQL,
# three nodes, HAProxy), in this order:
#   signin:  RATE password sign-ins per second (default 100) for SECONDS
#            (default 30) through HAProxy, Argon2id at its configured cost.
#   streams: STREAMS concurrent streams (default 2000) through HAProxy, one
#            node killed (SIGKILL) KILL_AFTER_MS into the run; then the same
#            load again on the two living nodes; then bench accounts sign in.
#   service/bench/run-cluster-load.sh [streams|signin|all]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VELTO_BUILD:-$root/build}"
what="${1:-all}"
streams="${STREAMS:-2000}"; kill_after_ms="${KILL_AFTER_MS:-150}"
rate="${RATE:-100}"; seconds="${SECONDS_OF_SIGNIN:-30}"
dir="$(mktemp -d)"
trap '"$root/scripts/run-cluster" --stop --dir "$dir" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT
key="$(python3 -c 'import json,sys;print(json.load(open(sys.argv[1]))["serviceApiKey"])' "$root/config/velto.json")"
# The bench signs in far more often than any person: no rate limits here.
VELTO_BUILD="$build" "$root/scripts/run-cluster" --dir "$dir" --engine echo --config-extra '{
  "auto_confirm": true, "echo": {"piece_size": 4, "delay_ms": 30},
  "rate_limits": {"sign_in": {"per_address": 0, "per_account": 0},
                  "sign_up": {"per_address": 0, "per_account": 0}}}'
balancer="$(python3 -c 'import json,sys;print(json.load(open(sys.argv[1]))["balancer"])' "$dir/cluster.json")"
victim="$(python3 -c 'import json,sys;print(json.load(open(sys.argv[1]))["nodes"][1]["pid"])' "$dir/cluster.json")"
load="$build/service/velto-service-load"

if [ "$what" = signin ] || [ "$what" = all ]; then
  echo "== $rate sign-ins per second for $seconds s through HAProxy"
  "$load" signin "$balancer" "$key" "$rate" "$seconds" 100 || true
fi
if [ "$what" = streams ] || [ "$what" = all ]; then
  echo "== $streams concurrent streams through HAProxy; node 2 (pid $victim) killed after ${kill_after_ms} ms"
  "$load" streams "$balancer" "$key" "$streams" 1 &
  run=$!
  sleep "$(python3 -c "print($kill_after_ms / 1000)")"
  kill -9 "$victim"
  wait "$run" || true
  echo "== again, on the two living nodes"
  "$load" streams "$balancer" "$key" "$streams" 1 || true
  echo "== the bench accounts sign in after the kill"
  "$load" signin "$balancer" "$key" 20 1 20 || true
fi
