#!/usr/bin/env bash
# The C++ sources as clang-format makes them (.clang-format; scripts/check-format).
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
if "$VELTO_ROOT/scripts/check-format"; then
  echo "1 passed, 0 failed"
else
  echo "0 passed, 1 failed"
  exit 1
fi
