#!/usr/bin/env bash
# Kills a settings writer (kill -9) at random moments while it rewrites the
# settings file, KILLS times, and checks after each kill that the file is one
# of the files written whole (the old or the new one, never a mix, a prefix or
# an empty file) and that no temporary file is left beside it once the next
# writer has run. The writer is velto-cli setting one large target language
# after another (each value 256 KiB, so most of a writer's time is spent
# writing and flushing). Prints per-kill failures and a summary:
#   kills N, corrupt files C, temporary files seen after a kill T, left at the end L
# and ends with "N passed, N failed" (one check per kill, one for the end).
# Usage: kill_settings_writes.sh KILLS PATH/TO/velto-cli
set -uo pipefail
kills="${1:?usage: $0 KILLS PATH/TO/velto-cli}"
cli="${2:?usage: $0 KILLS PATH/TO/velto-cli}"
tmp=$(mktemp -d)
trap 'kill -9 "${writer:-0}" 2>/dev/null; rm -rf "$tmp"' EXIT
export XDG_DATA_HOME="$tmp/data"
dir="$XDG_DATA_HOME/com.tryvelto.velto"
file="$dir/settings.json"
size=262144

# The writer: one set_target_language per line, value "<run>-<n>-xxx...", all of
# size bytes, forever (until killed).
writer_input() {  # writer_input RUN
  python3 - "$1" "$size" <<'PY'
import json, sys
run, size = sys.argv[1], int(sys.argv[2])
n = 0
try:
    while True:
        head = "%s-%d-" % (run, n)
        print(json.dumps({"cmd": "set_target_language", "args": {"language": head + "x" * (size - len(head))}}),
              flush=True)
        n += 1
except BrokenPipeError:
    pass
PY
}

# The file must be exactly what the settings writer writes for some value of
# this shape: the writer's own file for "en" (every member in order, nothing
# more, nothing less) with that value in place of "en".
check_file() {
  python3 - "$file" "$size" "$tmp/reference.json" <<'PY'
import json, re, sys
path, size, reference = sys.argv[1], int(sys.argv[2]), sys.argv[3]
try:
    text = open(path, encoding="utf-8").read()
except FileNotFoundError:
    print("missing"); sys.exit(1)
try:
    value = json.loads(text)["target_language"]
except Exception as error:
    print("unreadable: %s (%d bytes)" % (error, len(text))); sys.exit(1)
expected = open(reference, encoding="utf-8").read().replace('"target_language": "en"',
                                                             '"target_language": %s' % json.dumps(value), 1)
if value != "en" and (len(value) != size or not re.match(r"^[0-9]+-[0-9]+-x+$", value)):
    print("a value that was never written: %r..." % value[:40]); sys.exit(1)
if text != expected:
    print("not the writer's format (%d bytes)" % len(text)); sys.exit(1)
PY
}
temporaries() { find "$dir" -maxdepth 1 -name 'settings.json.tmp-*' 2>/dev/null | wc -l; }

"$cli" set_target_language '{"language": "en"}' >/dev/null || { echo "velto-cli does not run"; echo "0 passed, 1 failed"; exit 1; }
cp "$file" "$tmp/reference.json"
passed=0; failed=0; corrupt=0; seen=0
for ((run = 1; run <= kills; run++)); do
  writer_input "$run" | "$cli" - >/dev/null 2>&1 &
  writer=$!
  # A random moment in the writer's first half second (it starts in a few ms).
  sleep "0.$(printf '%03d' $((RANDOM % 500)))"
  kill -9 "$writer" 2>/dev/null
  wait "$writer" 2>/dev/null
  left=$(temporaries)
  seen=$((seen + left))
  if why=$(check_file); then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); corrupt=$((corrupt + 1))
    echo "FAIL kill $run: settings.json $why"
  fi
done
# One more write: it removes whatever killed writers left.
"$cli" set_target_language '{"language": "en"}' >/dev/null
final=$(temporaries)
if [ "$final" -eq 0 ] && check_file >/dev/null; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  echo "FAIL after the last write: $final temporary files left"
  ls -la "$dir"
fi
echo "kills $kills, corrupt files $corrupt, temporary files seen after a kill $seen, left at the end $final"
echo "$passed passed, $failed failed"
