#!/usr/bin/env bash
# The layer order of src/: no file includes a header from a layer above its own
# (scripts/check-layers holds the order).
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
if "$VELTO_ROOT/scripts/check-layers"; then
  echo "1 passed, 0 failed"
else
  echo "0 passed, 1 failed"
  exit 1
fi
