#!/usr/bin/env bash
# Front end: Vitest behaviour tests, then the browser tests of the built bundle
# (build/ui/dist, which the CMake build of scripts/build makes) in headless Chromium.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$VELTO_ROOT/ui" || { echo "0 passed, 1 failed"; exit 1; }

passed=0; failed=0

vitest_json="$VELTO_ARTIFACTS/logs/vitest.json"
mkdir -p "$(dirname "$vitest_json")"
rm -f "$vitest_json"
timeout 600 npx vitest run --reporter=default --reporter=json --outputFile="$vitest_json"
vitest_status=$?
if [ -s "$vitest_json" ]; then
  read -r p f < <(node -e 'const r=require(process.argv[1]);console.log(r.numPassedTests, r.numFailedTests + (r.numRuntimeErrorTestSuites||0))' "$vitest_json")
  # A run that failed outside any test (an unhandled error) still counts as a failure.
  if [ "$vitest_status" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi
  passed=$((passed + p)); failed=$((failed + f))
else
  failed=$((failed + 1))
fi

export VELTO_DIST="$VELTO_BUILD/ui/dist"
if [ ! -f "$VELTO_DIST/index.html" ]; then
  echo "$VELTO_DIST is missing: scripts/build builds it"
  failed=$((failed + 1))
else
  browser_log="$VELTO_ARTIFACTS/logs/ui-browser.out"
  # The tests stand in for the service the bundle was built against.
  generated="$VELTO_BUILD/generated/velto-config.json"
  [ -f "$generated" ] && export VELTO_CONFIG="$generated"
  timeout 900 node tests/browser/run.mjs 2>&1 | tee "$browser_log"
  line=$(grep -E '^browser: [0-9]+ passed, [0-9]+ failed' "$browser_log" | tail -n 1)
  if [ -n "$line" ]; then
    passed=$((passed + $(sed -E 's/^browser: ([0-9]+) passed.*/\1/' <<<"$line")))
    failed=$((failed + $(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$line")))
  else
    failed=$((failed + 1))
  fi
fi

echo "$passed passed, $failed failed"
