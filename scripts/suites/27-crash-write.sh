#!/usr/bin/env bash
# Crashes during writes, short form (tests/reliability/): 50 kills (-9) of a
# settings writer, and 10 of velto-service during sign-ups on SQLite and 5 on
# PostgreSQL. The settings file must always be the old or the new file whole,
# with no temporary file left; the database must stay whole and keep every
# sign-up it answered. The long form (1,000 kills) is a measurement: see
# docs/reliability.md.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
passed=0; failed=0
add() {  # add LOG: counts the run's "N passed, N failed" line
  local line
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$1" | tail -n 1)
  [ -n "$line" ] || line="0 passed, 1 failed"
  read -r p _ f _ <<<"$(tr -d ',' <<<"$line")"
  passed=$((passed + p)); failed=$((failed + f))
}
mkdir -p "$VELTO_ARTIFACTS/logs"
log="$VELTO_ARTIFACTS/logs/kill-settings.out"
timeout 600 "$VELTO_ROOT/tests/reliability/kill_settings_writes.sh" 50 "$VELTO_BUILD/src/velto-cli" 2>&1 | tee "$log"
add "$log"
if [ -x "$VELTO_BUILD/service/velto-service" ]; then
  log="$VELTO_ARTIFACTS/logs/kill-service.out"
  timeout 600 python3 "$VELTO_ROOT/tests/reliability/kill_service_signups.py" 10 \
    "$VELTO_BUILD/service/velto-service" 2>&1 | tee "$log"
  add "$log"
  log="$VELTO_ARTIFACTS/logs/kill-service-postgres.out"
  timeout 600 python3 "$VELTO_ROOT/tests/reliability/kill_service_signups.py" 5 \
    "$VELTO_BUILD/service/velto-service" --postgres 2>&1 | tee "$log"
  add "$log"
fi
echo "$passed passed, $failed failed"
