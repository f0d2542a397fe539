#!/usr/bin/env bash
# Measures the velto program (run it under scripts/with-desktop):
#   - time from exec to the tray icon registered with a status notifier host
#   - memory idle after start with the windows hidden: PSS summed over all
#     processes, 10 s after the start of each run; the last run's by process
#     and mapping (pss_by_mapping.py)
#   - the inline panel's show request to first paint (gui_panel_paint_bench)
# Runs: VELTO_MEASURE_RUNS (10); prints each run and the medians.
# Usage: measure.sh BUILD_DIR
set -uo pipefail
build="$1"
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$tmp"' EXIT
export XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$XDG_DATA_HOME/com.tryvelto.velto" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
printf '{"target_language":"en","output_mode":"replace","action_mode":"translate","rewrite_style":"professional","onboarding_complete":true}\n' \
  >"$XDG_DATA_HOME/com.tryvelto.velto/settings.json"
# A returning user's program keeps the sign-in session itself (signed out
# here): the settings window is made only when it is asked for.
printf '{"base_url":"","items":{}}\n' >"$XDG_DATA_HOME/com.tryvelto.velto/session.json"
chmod 600 "$XDG_DATA_HOME/com.tryvelto.velto/session.json"

/usr/bin/python3 "$here/../sni_host.py" serve "$tmp/sni.state" >/dev/null 2>&1 &
pids+=("$!")
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true && break
  sleep 0.05
done

runs=${VELTO_MEASURE_RUNS:-10}
times=()
idle=()
for run in $(seq "$runs"); do
  start=$(date +%s.%N)
  "$build/src/platform/linux/velto" >"$tmp/velto.log" 2>&1 &
  pid=$!
  for _ in $(seq 500); do [ "$(wc -l <"$tmp/sni.state")" -ge "$run" ] && break; sleep 0.01; done
  ready=$(tail -n 1 "$tmp/sni.state" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["time"])')
  ms=$(/usr/bin/python3 -c "print(round(($ready - $start) * 1000))")
  times+=("$ms")
  echo "exec to tray ready, run $run: $ms ms"
  sleep 10  # the pages loaded, idle
  mb=$(( $("$here/pss.sh" "$pid" 2>/dev/null) / 1024 ))
  idle+=("$mb")
  echo "idle memory, windows hidden (PSS, all processes), run $run: $mb MB"
  [ "$run" = "$runs" ] && "$here/pss_by_mapping.py" "$pid"
  kill "$pid"; wait "$pid" 2>/dev/null
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "exec to tray ready: median $(median "${times[@]}") ms over $runs runs (load average $(cut -d' ' -f1 /proc/loadavg))"
echo "idle memory, windows hidden (PSS, all processes): median $(median "${idle[@]}") MB over $runs runs"
"$build/tests/gui/gui_panel_paint_bench"
