#!/usr/bin/env bash
# The GTK/WebKitGTK shell and the velto program in a private X11 desktop
# (Xvfb + openbox + D-Bus with AT-SPI): the shell's GoogleTest cases, then the
# program-level checks of tests/gui/program_test.sh when the program is built.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
mkdir -p "$VELTO_ARTIFACTS/logs"
log="$VELTO_ARTIFACTS/logs/ctest-gui.out"
timeout 900 "$VELTO_ROOT/scripts/with-desktop" \
  bash -c "cd '$VELTO_BUILD' && ctest -L gui --output-on-failure --timeout 120" >"$log" 2>&1
grep -E '^ *[0-9]+/[0-9]+ Test|tests passed|Failed|\*\*\*' "$log" || tail -n 40 "$log"
read -r passed _ failed _ <<<"$(velto_ctest_summary "$log" | tr -d ',')"

program="$VELTO_BUILD/src/platform/linux/velto"
if [ -x "$program" ]; then
  plog="$VELTO_ARTIFACTS/logs/gui-program.out"
  timeout 600 "$VELTO_ROOT/scripts/with-desktop" "$VELTO_ROOT/tests/gui/program_test.sh" "$program" >"$plog" 2>&1
  cat "$plog"
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$plog" | tail -n 1)
  if [ -n "$line" ]; then
    read -r p _ f _ <<<"$(tr -d ',' <<<"$line")"
    passed=$((passed + p)); failed=$((failed + f))
  else
    failed=$((failed + 1))
  fi
fi
echo "$passed passed, $failed failed"
