#!/usr/bin/env bash
# The terminal rows of the compatibility table (tests/x11/compat_table.sh,
# the whole table is scripts/compat-table): replace, append and Escape through
# the velto program in xterm, which shows nothing to accessibility (the user's
# selection is read; with none the panel says so), and lxterminal, whose
# command line is read through accessibility. The answer must arrive as one
# line without running the command line, and the clipboard must be back.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
velto_program_and_service || exit 0
mkdir -p "$VELTO_ARTIFACTS/logs"
log="$VELTO_ARTIFACTS/logs/compat-terminals.out"
VELTO_ARTIFACTS="$VELTO_ARTIFACTS/compat-terminals" timeout 900 "$VELTO_ROOT/scripts/with-desktop" \
  "$VELTO_ROOT/tests/x11/compat_table.sh" "$program" "$service" "$VELTO_ARTIFACTS/compat-terminals.md" \
  xterm lxterminal >"$log" 2>&1
grep -E '^(PASS|FAIL) |^  ' "$log"
cat "$VELTO_ARTIFACTS/compat-terminals.md" 2>/dev/null
line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1)
echo "${line:-0 passed, 1 failed}"
