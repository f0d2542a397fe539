#!/usr/bin/env bash
# Measurement (not a test): from `apt-get install` of the two packages to the
# installed program's tray icon being registered, N times (default 10), with a
# purge before each run. Run it under scripts/with-desktop, as root, after
# scripts/package:
#   scripts/with-desktop tests/package/measure_install.sh [DIR [N]]
# DIR holds velto_*.deb and velto-service_*.deb (default build-package/).
# Prints each run and the medians of: apt-get install, program start to tray
# ready, and their sum.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir="$(cd "${1:-$here/../../build-package}" && pwd)" runs="${2:-10}"  # apt-get takes a package file only by its path
program_deb=$(ls "$dir"/velto_*.deb | head -n 1)
service_deb=$(ls "$dir"/velto-service_*.deb | head -n 1)
source "$here/../support/desktop_script.sh"
export DEBIAN_FRONTEND=noninteractive
apt_get() { apt-get -o DPkg::Lock::Timeout=600 -y -q "$@" >>"$tmp/apt.log" 2>&1; }
purge() { dpkg-query -W velto >/dev/null 2>&1 || dpkg-query -W velto-service >/dev/null 2>&1 || return 0; apt_get purge velto velto-service; }
trap 'purge; cleanup' EXIT
now() { date +%s.%N; }
tray_registered() { [ -s "$tmp/sni.state" ] && [ "$(wc -l <"$tmp/sni.state")" -ge "$1" ]; }

/usr/bin/python3 "$here/../gui/sni_host.py" serve "$tmp/sni.state" >"$tmp/sni.log" 2>&1 &
pids+=("$!")
wait_for 5 dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
  string:org.kde.StatusNotifierWatcher >/dev/null 2>&1

export XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$XDG_DATA_HOME/com.tryvelto.velto" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
printf '{"target_language":"en","output_mode":"replace","action_mode":"translate","rewrite_style":"professional","onboarding_complete":true}\n' \
  >"$XDG_DATA_HOME/com.tryvelto.velto/settings.json"

results="$tmp/results"
for ((i = 1; i <= runs; i++)); do
  purge
  t0=$(now)
  apt_get install "$program_deb" "$service_deb" || { echo "apt-get install failed; see $tmp/apt.log"; tail "$tmp/apt.log"; exit 1; }
  t1=$(now)
  items=$([ -s "$tmp/sni.state" ] && wc -l <"$tmp/sni.state" || echo 0)
  /usr/bin/velto >"$tmp/velto-$i.log" 2>&1 &
  vpid=$!
  wait_for 60 tray_registered $((items + 1)) || { echo "run $i: no tray icon"; exit 1; }
  t2=$(now)
  kill "$vpid"; wait "$vpid" 2>/dev/null
  awk -v a="$t0" -v b="$t1" -v c="$t2" -v i="$i" \
    'BEGIN { printf "run %d: apt-get install %.2f s, start to tray %.2f s, total %.2f s\n", i, b - a, c - b, c - a }'
  echo "$t0 $t1 $t2" >>"$results"
done
python3 - "$results" <<'PY'
import statistics, sys
rows = [list(map(float, line.split())) for line in open(sys.argv[1])]
install = statistics.median(b - a for a, b, c in rows)
tray = statistics.median(c - b for a, b, c in rows)
total = statistics.median(c - a for a, b, c in rows)
print(f"medians of {len(rows)} runs: apt-get install {install:.2f} s, start to tray {tray:.2f} s, "
      f"apt-get install to tray ready {total:.2f} s")
PY
