# Shared helpers for the scripts; source it, do not run it.
VELTO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VELTO_BUILD="${VELTO_BUILD:-$VELTO_ROOT/build}"
VELTO_ARTIFACTS="${VELTO_ARTIFACTS:-$VELTO_ROOT/test-artifacts}"
VELTO_JOBS="${VELTO_JOBS:-$(nproc)}"

velto_log() { printf '[velto] %s\n' "$*" >&2; }

# Prints "N passed, N failed" from a ctest run's output file.
velto_ctest_summary() {
  local log="$1" line total failed
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    if grep -q 'No tests were found' "$log"; then echo "0 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
    return
  fi
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
  echo "$((total - failed)) passed, $failed failed"
}

# Sets program and service to the build's velto and velto-service; when either
# was not built, says so with a failed count and returns 1.
velto_program_and_service() {
  program="$VELTO_BUILD/src/platform/linux/velto"
  service="$VELTO_BUILD/service/velto-service"
  [ -x "$program" ] && [ -x "$service" ] && return 0
  echo "the program or velto-service was not built (desktop or service build off?)"
  echo "0 passed, 1 failed"
  return 1
}

# Configures and builds one CMake build directory: velto_cmake_build DIR [cmake args...]
velto_cmake_build() {
  local dir="$1"; shift
  # The test builds hold the project's code to its warnings.
  cmake -S "$VELTO_ROOT" -B "$dir" -G Ninja -DVELTO_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$VELTO_JOBS"
}

# Packs an install tree into a release tarball, the same bytes for the same
# tree: velto_pack_tree TREE OUTPUT.tar.gz (mtime: SOURCE_DATE_EPOCH, else now).
velto_pack_tree() {
  tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@${SOURCE_DATE_EPOCH:-$(date +%s)}" \
    -C "$1" -cf - . | gzip -n -9 >"$2"
}

# --- runs in a private desktop (suites 70, 72, 74) ----------------------------
# The desktop wrappers (scripts/with-sway, with-kwin, with-gnome) mark every
# process of a run with VELTO_WAYLAND_RUN=<its runtime folder> and print
# "runtime: <folder>"; a check script ends with "N passed, N failed".

# Processes that still carry a run's mark after it ended; lists them.
velto_left_behind() {  # velto_left_behind RUNTIME-DIR
  local pid found=0
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    if { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "VELTO_WAYLAND_RUN=$1"; then
      echo "  left behind: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"; found=1
    fi
  done
  return $((!found))
}

# One run of a check script in a desktop, at most 300 s: its PASS/FAIL lines
# on standard error, its "N passed, N failed" on standard output with one
# check more, that nothing of the desktop outlived the run.
velto_desktop_run() {  # velto_desktop_run LOG WRAPPER-NAME COMMAND...
  local log="$1" wrapper="$2" line runtime p f
  shift 2
  timeout 300 "$@" >"$log" 2>&1
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1)
  [ -n "$line" ] || line="0 passed, 1 failed"
  read -r p _ f _ <<<"$(tr -d ',' <<<"$line")"
  runtime=$(sed -n 's/^runtime: //p' "$log" | head -n 1)
  if [ -n "$runtime" ] && ! velto_left_behind "$runtime" >>"$log"; then
    echo "PASS $wrapper: nothing of the desktop outlives it" >>"$log"; p=$((p + 1))
  else
    echo "FAIL $wrapper: nothing of the desktop outlives it" >>"$log"; f=$((f + 1))
  fi
  grep -E '^(PASS|FAIL) |^  ' "$log" >&2
  echo "$p passed, $f failed"
}

# A run, and a second in a fresh desktop when the first failed (these checks
# race real applications); both logs kept as $VELTO_ARTIFACTS/logs/NAME.out
# and NAME-retry.out. Prints the counting run's "N passed, N failed".
velto_desktop_once_more() {  # velto_desktop_once_more NAME WRAPPER-NAME COMMAND...
  local name="$1" line
  shift
  line=$(velto_desktop_run "$VELTO_ARTIFACTS/logs/$name.out" "$@")
  if [[ ! "$line" =~ ^[0-9]+\ passed,\ 0\ failed$ ]]; then
    echo "running $name once more in a fresh desktop (first run: $line)" >&2
    line=$(velto_desktop_run "$VELTO_ARTIFACTS/logs/$name-retry.out" "$@")
  fi
  echo "$line"
}

# "N passed, N failed" of a GoogleTest binary's cases run in a desktop, at
# most 300 s; a case that crashed or hung before reporting counts as failed.
velto_desktop_gtest() {  # velto_desktop_gtest LOG FILTER BINARY DESKTOP-COMMAND...
  local log="$1" filter="$2" binary="$3" p f expected
  shift 3
  timeout 300 "$@" "$binary" --gtest_filter="$filter" >"$log" 2>&1
  p=$(grep -c '^\[       OK \]' "$log")
  f=$(grep -c '^\[  FAILED  \] [A-Za-z_0-9]*\.[A-Za-z_0-9]* (' "$log")
  expected=$("$binary" --gtest_list_tests --gtest_filter="$filter" | grep -c '^  ')
  ((expected > p + f)) && f=$((expected - p))
  echo "$p passed, $f failed"
}

# The cases, and the failed ones once more in a fresh desktop (all of them
# when one never reported); a case counts as failed when it fails twice.
# Logs: $VELTO_ARTIFACTS/logs/NAME.out and NAME-retry.out.
velto_desktop_gtest_once_more() {  # velto_desktop_gtest_once_more NAME FILTER BINARY DESKTOP-COMMAND...
  local name="$1" filter="$2" binary="$3" plog retry p f rp rf
  shift 3
  plog="$VELTO_ARTIFACTS/logs/$name.out"
  read -r p _ f _ <<<"$(velto_desktop_gtest "$plog" "$filter" "$binary" "$@" | tr -d ',')"
  grep -E '^\[ +(OK|FAILED) +\] [A-Za-z_0-9]+\.' "$plog" >&2
  if ((f > 0)); then
    retry=$(grep -oE '^\[  FAILED  \] [A-Za-z_0-9]+\.[A-Za-z_0-9]+ \(' "$plog" | sed -E 's/^\[  FAILED  \] ([^ ]+) \(/\1/' \
      | sort -u | paste -sd: -)
    # Cases that never reported (a crash) are not named: run them all again.
    [ -n "$retry" ] && (( f == $(tr ':' '\n' <<<"$retry" | wc -l) )) || retry="$filter"
    echo "running once more in a fresh desktop: $retry" >&2
    read -r rp _ rf _ <<<"$(velto_desktop_gtest "$VELTO_ARTIFACTS/logs/$name-retry.out" "$retry" "$binary" "$@" | tr -d ',')"
    if [ "$retry" = "$filter" ]; then p=$rp; f=$rf; else p=$((p + rp)); f=$rf; fi
  fi
  echo "$p passed, $f failed"
}
