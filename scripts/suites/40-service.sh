#!/usr/bin/env bash
# velto-service: its C++ unit tests (ctest -L service; the store cases on
# SQLite and on a private PostgreSQL server this suite starts) and its HTTP
# tests in Node (service/tests/node: endpoints, answer forms, @supabase/auth-js
# flows, persistence, updates, abuse limits), each service on an ephemeral
# loopback port.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
mkdir -p "$VELTO_ARTIFACTS/logs"
passed=0; failed=0

if [ ! -x "$VELTO_BUILD/service/velto-service" ]; then
  echo "velto-service is not built"
  echo "0 passed, 1 failed"
  exit 1
fi

pg_dir="$(mktemp -d)"
trap '"$VELTO_ROOT/scripts/run-cluster" --stop --dir "$pg_dir" >/dev/null 2>&1; rm -rf "$pg_dir"' EXIT
if "$VELTO_ROOT/scripts/run-cluster" --postgres-only --dir "$pg_dir" >"$VELTO_ARTIFACTS/logs/postgres-service.out" 2>&1; then
  VELTO_TEST_POSTGRES_URL="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["database_url"])' "$pg_dir/cluster.json")"
  export VELTO_TEST_POSTGRES_URL
else
  echo "PostgreSQL did not start; see $VELTO_ARTIFACTS/logs/postgres-service.out"
  failed=$((failed + 1))
fi

log="$VELTO_ARTIFACTS/logs/ctest-service.out"
(cd "$VELTO_BUILD" && timeout 600 ctest -L service -j "$VELTO_JOBS" --output-on-failure --timeout 120) 2>&1 | tee "$log"
read -r p _ f _ < <(velto_ctest_summary "$log")
passed=$((passed + p)); failed=$((failed + f))

log="$VELTO_ARTIFACTS/logs/node-service.out"
node_dir="$VELTO_ROOT/service/tests/node"
if [ ! -d "$node_dir/node_modules" ]; then
  (cd "$node_dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
(cd "$node_dir" && VELTO_BUILD="$VELTO_BUILD" timeout 900 node --test --test-reporter=tap --test-timeout=120000 \
   ./*.test.mjs) | tee "$log"
p=$(grep -E '^# pass [0-9]+' "$log" | tail -n 1 | awk '{print $3}')
f=$(grep -E '^# fail [0-9]+' "$log" | tail -n 1 | awk '{print $3}')
# A test or file that timed out is cancelled, not failed: it counts as failed here.
c=$(grep -E '^# cancelled [0-9]+' "$log" | tail -n 1 | awk '{print $3}')
f=$(( ${f:-0} + ${c:-0} ))
if [ -z "$p" ]; then p=0; f=1; fi
passed=$((passed + p)); failed=$((failed + ${f:-0}))

echo "$passed passed, $failed failed"
