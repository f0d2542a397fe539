#!/usr/bin/env bash
# Event and command names: none bypasses config/names.json (scripts/check-names),
# and the check reports what it should on small source trees.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
passed=0; failed=0
check() {
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}
check "$VELTO_ROOT/scripts/check-names"
check python3 "$VELTO_ROOT/tests/names/check_names_test.py"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
