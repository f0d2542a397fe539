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
