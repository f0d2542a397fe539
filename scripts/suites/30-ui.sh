#!/usr/bin/env bash
# Front end: ESLint and Prettier's check, Vitest behaviour tests, then the
# browser tests of the built bundle (build/ui/dist, which the CMake build of
# scripts/build makes) in headless Chromium. A clean lint and a clean format
# check count one passed each; otherwise every problem ESLint reports and every
# file Prettier would change counts one failed.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$VELTO_ROOT/ui" || { echo "0 passed, 1 failed"; exit 1; }

passed=0; failed=0
mkdir -p "$VELTO_ARTIFACTS/logs"

lint_log="$VELTO_ARTIFACTS/logs/ui-lint.out"
timeout 600 npm run --silent lint 2>&1 | tee "$lint_log"
if [ "${PIPESTATUS[0]}" -eq 0 ]; then
  echo "lint: no problems"
  passed=$((passed + 1))
else
  # Stylish output ends with "✖ N problems (...)"; a crash or a bad config has no such line.
  problems=$(grep -oE '✖ [0-9]+ problems?' "$lint_log" | tail -n 1 | grep -oE '[0-9]+')
  [ "${problems:-0}" -gt 0 ] || problems=1
  echo "lint: problems found: $problems (npm run lint lists them)"
  failed=$((failed + problems))
fi

format_log="$VELTO_ARTIFACTS/logs/ui-format.out"
timeout 300 npm run --silent format:check 2>&1 | tee "$format_log"
if [ "${PIPESTATUS[0]}" -eq 0 ]; then
  passed=$((passed + 1))
else
  # "[warn] FILE" for a file to reformat, then a summary line; "[error] FILE: ..." for one that does
  # not parse, then its code frame on "[error]   " lines.
  files=$(grep -E '^\[warn\] |^\[error\] [^ >]' "$format_log" | grep -vc 'Code style issues')
  [ "$files" -gt 0 ] || files=1
  echo "format: files not as Prettier writes them: $files (npm run format rewrites them)"
  failed=$((failed + files))
fi

vitest_json="$VELTO_ARTIFACTS/logs/vitest.json"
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
[ "$failed" -eq 0 ]
