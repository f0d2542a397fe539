#!/usr/bin/env bash
# velto-service against nginx serving the same stream (Debian's nginx with its
# echo module: the same head fields and chunked framing, the same 11 pieces
# 30 ms apart and the end event, one flush each), with the same load
# generator, alternating, in one run: time to the first piece (p50, p99) and
# memory per stream (RSS, PSS, every process) at each level of concurrent
# streams. Installs nginx (scripts/deps/bench/nginx.txt) when missing.
#   service/bench/run-nginx-compare.sh [LEVELS] [REPEATS]
# LEVELS: concurrent streams, comma-separated (default 100,1000,3000);
# REPEATS: bursts per level and server (default 10). THREADS sets the
# service's I/O threads and nginx's worker processes (default: one per core).
# VELTO_SERVICE_BIN measures another build of the service; VELTO_SERVICE_BEFORE
# adds another (e.g. an older one) beside it, in the same alternation.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VELTO_BUILD:-$root/build}"
levels="${1:-100,1000,3000}"; repeats="${2:-10}"
[ -x "$build/service/velto-service-load" ] || { echo "velto-service is not built (scripts/build)" >&2; exit 1; }
"$root/scripts/install-deps" "$root/scripts/deps/bench/nginx.txt"
# Each stream is a descriptor in the generator and one in the server.
ulimit -n "$(ulimit -Hn)"
key="$(python3 -c 'import json,sys;print(json.load(open(sys.argv[1]))["serviceApiKey"])' "$root/config/velto.json")"
exec python3 "$root/service/bench/nginx_compare.py" --build "$build" --key "$key" --levels "$levels" \
  --repeats "$repeats" --threads "${THREADS:-$(nproc)}" ${VELTO_SERVICE_BIN:+--service-bin "$VELTO_SERVICE_BIN"} \
  ${VELTO_SERVICE_BEFORE:+--before-bin "$VELTO_SERVICE_BEFORE"}
