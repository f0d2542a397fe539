#!/usr/bin/env bash
# The local cluster (scripts/run-cluster: PostgreSQL, three velto-service
# nodes, HAProxy) started in a private directory: the sign-in flows and streams
# through the balancer (pieces passed on as they come), a PKCE sign-in across nodes, sign-in limits shared by
# the nodes, forged X-Forwarded-For lines kept to the sender's own limits, a
# node killed mid-stream (service/tests/node/cluster/).
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
mkdir -p "$VELTO_ARTIFACTS/logs"

if [ ! -x "$VELTO_BUILD/service/velto-service" ]; then
  echo "velto-service is not built"
  echo "0 passed, 1 failed"
  exit 1
fi
node_dir="$VELTO_ROOT/service/tests/node"
if [ ! -d "$node_dir/node_modules" ]; then
  (cd "$node_dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi

cluster="$(mktemp -d)"
finish() {
  "$VELTO_ROOT/scripts/run-cluster" --stop --dir "$cluster" >/dev/null 2>&1
  mkdir -p "$VELTO_ARTIFACTS/logs/cluster"
  for f in "$cluster"/node-*/service.log "$cluster"/postgres/server.log; do
    [ -f "$f" ] && cp "$f" "$VELTO_ARTIFACTS/logs/cluster/$(basename "$(dirname "$f")")-$(basename "$f")"
  done
  rm -rf "$cluster"
}
trap finish EXIT
log="$VELTO_ARTIFACTS/logs/service-cluster.out"
if ! "$VELTO_ROOT/scripts/run-cluster" --dir "$cluster" --engine echo \
     --config-extra '{"echo": {"piece_size": 3, "delay_ms": 30},
                      "rate_limits": {"sign_in": {"per_address": 0, "per_account": 4, "window_seconds": 300},
                                      "resend": {"per_address": 20, "per_account": 5, "window_seconds": 3600}}}' \
     >"$log" 2>&1; then
  cat "$log"
  echo "0 passed, 1 failed"
  exit 1
fi
(cd "$node_dir" && VELTO_CLUSTER_STATE="$cluster/cluster.json" timeout 600 node --test --test-reporter=tap \
   --test-timeout=480000 --test-concurrency=1 cluster/*.test.mjs) | tee -a "$log"
p=$(grep -E '^# pass [0-9]+' "$log" | tail -n 1 | awk '{print $3}')
f=$(grep -E '^# fail [0-9]+' "$log" | tail -n 1 | awk '{print $3}')
# A test or file that timed out is cancelled, not failed: it counts as failed here.
c=$(grep -E '^# cancelled [0-9]+' "$log" | tail -n 1 | awk '{print $3}')
f=$(( ${f:-0} + ${c:-0} ))
if [ -z "$p" ]; then p=0; f=1; fi
echo "$p passed, ${f:-0} failed"
