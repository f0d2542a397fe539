#!/usr/bin/env bash
# Measures a new user's first window: from the exec of the velto program in
# a home it has never run in to its onboarding window painted on the screen,
# and, in the same run and started the same way (exec in a fresh home, the
# same desktop, a status notifier host answering both), GoldenDict's first
# window, the two alternating. "Painted" is what gui_first_window_probe sees:
# the first moment the window's pixels on the screen were what they settled
# to (no change for 2.5 s). Prints each run, the medians and their ratio.
# Not a test. Run it under scripts/with-desktop (under the shared lock).
# GoldenDict is only the yardstick, not a dependency of Velto: install it for
# the measurement only, `apt-get install --no-install-recommends goldendict`.
# Usage: scripts/with-desktop tests/gui/bench/measure_first_window.sh BUILD_DIR [RUNS]
set -uo pipefail
build=$(cd "$1" && pwd)
runs="${2:-10}"
here=$(cd "$(dirname "$0")" && pwd)
probe="$build/tests/gui/gui_first_window_probe"
velto="$build/src/platform/linux/velto"
goldendict=$(command -v goldendict) || { echo "goldendict is not installed (apt-get install --no-install-recommends goldendict)" >&2; exit 2; }
tmp=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$tmp"' EXIT

/usr/bin/python3 "$here/../sni_host.py" serve "$tmp/sni.state" >/dev/null 2>&1 &
pids+=("$!")
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true && break
  sleep 0.05
done

# A home never used: the program's settings, data, cache and runtime folders.
fresh_home() {
  local home="$tmp/home-$1"
  mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$home/run"
  chmod 700 "$home/run"
  echo "$home"
}
run_in_home() {  # run_in_home HOME TITLE COMMAND...: prints the probe's line
  local home="$1" title="$2"; shift 2
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
    XDG_RUNTIME_DIR="$home/run" "$probe" "$title" "$@" 2>/dev/null
}
field() { grep -o "$1=[0-9a-z]*" <<<"$2" | cut -d= -f2; }
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

velto_mapped=(); velto_painted=(); gd_mapped=(); gd_painted=()
for run in $(seq "$runs"); do
  line=$(run_in_home "$(fresh_home "velto-$run")" "Setup Velto" "$velto")
  echo "run $run velto onboarding: $line"
  if [ "$(field mapped_ms "$line")" != none ] && [ -n "$line" ]; then
    velto_mapped+=("$(field mapped_ms "$line")"); velto_painted+=("$(field painted_ms "$line")")
  fi
  sleep 1
  line=$(run_in_home "$(fresh_home "goldendict-$run")" "GoldenDict" "$goldendict")
  echo "run $run goldendict: $line"
  if [ "$(field mapped_ms "$line")" != none ] && [ -n "$line" ]; then
    gd_mapped+=("$(field mapped_ms "$line")"); gd_painted+=("$(field painted_ms "$line")")
  fi
  sleep 1
done
((${#velto_painted[@]} && ${#gd_painted[@]})) || { echo "a program showed no window" >&2; exit 1; }
vm=$(median "${velto_mapped[@]}"); vp=$(median "${velto_painted[@]}")
gm=$(median "${gd_mapped[@]}"); gp=$(median "${gd_painted[@]}")
echo "velto exec to onboarding mapped: median $vm ms; painted: median $vp ms (${#velto_painted[@]} runs)"
echo "goldendict exec to first window mapped: median $gm ms; painted: median $gp ms (${#gd_painted[@]} runs)"
echo "first window painted, velto / goldendict: $(python3 -c "print(f'{$vp / $gp:.2f}')")x (load average $(cut -d' ' -f1-3 /proc/loadavg))"
