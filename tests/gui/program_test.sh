#!/usr/bin/env bash
# The velto program in the private desktop of scripts/with-desktop: what is
# mapped at start, the tray and its menu, Control+Semicolon, one running
# instance, a missing tray host, no display, a display that goes away.
# Usage: program_test.sh PATH/TO/velto. Screenshots go to test-artifacts/screenshots.
# Ends with "N passed, N failed".
set -uo pipefail
program="$1"
here=$(cd "$(dirname "$0")" && pwd)
shots="${VELTO_ARTIFACTS:-$here/../../test-artifacts}/screenshots"
mkdir -p "$shots"
source "$here/../support/desktop_script.sh"
unmapped() { local id; id=$(window_id "$1"); [ -n "$id" ] && xwininfo -id "$id" | grep -q 'Map State: IsUnMapped'; }
no_visible_window() { [ -z "$(xdotool search --onlyvisible --class '^velto$' 2>/dev/null)" ]; }
alive() { kill -0 "$1" 2>/dev/null; }
gone() { ! kill -0 "$1" 2>/dev/null; }
log_has() { grep -qF -- "$2" "$1"; }
exits_with() {  # exits_with PID CODE: the process ended with that status
  local code; wait "$1"; code=$?; [ "$code" = "$2" ] || { echo "  exit status $code, expected $2"; return 1; }
}

# A home of its own for each run: settings, autostart entry and runtime files.
use_home() {
  export XDG_DATA_HOME="$tmp/$1/data" XDG_CONFIG_HOME="$tmp/$1/config" XDG_CACHE_HOME="$tmp/$1/cache"
  export XDG_RUNTIME_DIR="$tmp/$1/run"
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}
onboarding_done() {
  mkdir -p "$XDG_DATA_HOME/com.tryvelto.velto"
  printf '{"target_language":"en","output_mode":"replace","action_mode":"translate","rewrite_style":"professional","onboarding_complete":true}\n' \
    >"$XDG_DATA_HOME/com.tryvelto.velto/settings.json"
}
start_velto() {  # start_velto LOGNAME [ARGS...]; sets vpid
  local log="$tmp/$1.log"; shift
  "$program" "$@" >"$log" 2>&1 &
  vpid=$!
  pids+=("$vpid")
}
tray_registered() { [ -s "$tmp/sni.state" ] && [ "$(wc -l <"$tmp/sni.state")" -ge "$1" ]; }

# --- no display -------------------------------------------------------------
(unset DISPLAY WAYLAND_DISPLAY; "$program" >"$tmp/nodisplay.log" 2>&1); status=$?
check "without a display it says what it needs and exits 1" \
  bash -c "[ $status = 1 ] && grep -q 'needs an X11 display' '$tmp/nodisplay.log'"

# --- a missing tray host, then the display going away -------------------------
# Its own X server, so this run can take it away.
exec 3>"$tmp/displayfd"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$tmp/xvfb2.log" 2>&1 &
xvfb2=$!
pids+=("$xvfb2")
exec 3>&-
wait_for 5 test -s "$tmp/displayfd"
use_home lost
onboarding_done
DISPLAY=":$(tr -d '\n' <"$tmp/displayfd")" start_velto lost
sleep 3
check "without a tray host the program keeps running and says so" \
  bash -c "kill -0 $vpid && grep -q 'No status notifier host' '$tmp/lost.log'"
# The windows' web views wait for the tray only a bounded time: with no host
# they are built anyway (their web process runs).
descendants() { local c; for c in $(cat /proc/"$1"/task/*/children 2>/dev/null); do echo "$c"; descendants "$c"; done; }
web_process_runs() { for p in $(descendants "$1"); do grep -q WebKitWebProces /proc/"$p"/comm 2>/dev/null && return 0; done; return 1; }
check "  ... and builds its windows' web views anyway" wait_for 10 web_process_runs "$vpid"
kill "$xvfb2"
check "the display going away ends the program cleanly" wait_for 10 gone "$vpid"
lost_cleanly() { exits_with "$vpid" 1 && grep -q 'display went away' "$tmp/lost.log"; }
check "  ... with status 1 and a message" lost_cleanly

# --- a tray host that does not answer -------------------------------------------
# Stopped, a host keeps its name but answers nothing: the start still builds
# the windows' web views once its bound has passed.
host_owns_name() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true
}
/usr/bin/python3 "$here/sni_host.py" serve "$tmp/silent-sni.state" >"$tmp/silent-sni.log" 2>&1 &
silent_host=$!
pids+=("$silent_host")
wait_for 5 host_owns_name
kill -STOP "$silent_host"
use_home silent
onboarding_done
start_velto silent
check "with a tray host that does not answer, the windows' web views are built anyway" \
  wait_for 10 web_process_runs "$vpid"
kill "$vpid" "$silent_host"; kill -CONT "$silent_host"; wait "$vpid" "$silent_host" 2>/dev/null
wait_for 5 bash -c '! dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
  string:org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true'

# --- the tray host for the rest ----------------------------------------------
/usr/bin/python3 "$here/sni_host.py" serve "$tmp/sni.state" >"$tmp/sni.log" 2>&1 &
pids+=("$!")
wait_for 5 dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
  string:org.kde.StatusNotifierWatcher >/dev/null 2>&1
sleep 0.5

# --- first launch: onboarding due ---------------------------------------------
use_home first
start_velto first
check "onboarding due: the window \"Setup Velto\" is mapped" wait_for 20 mapped "Setup Velto"
check "onboarding due: \"Settings\" is not shown" bash -c "! xdotool search --onlyvisible --name '^Settings\$' >/dev/null 2>&1"
check "the tray icon registers with the host" wait_for 10 tray_registered 1
sleep 1.5
import -window root "$shots/onboarding.png" 2>/dev/null
props=$(/usr/bin/python3 "$here/sni_host.py" props "$tmp/sni.state" 2>&1)
echo "  tray: $props"
check "the tray shows the symbolic icon and the menu" bash -c "grep -q '\"IconName\": \"velto-tray-symbolic\"' <<<'$props' &&
  grep -q 'Translate.*Rewrite.*Enhance.*Disable.*Settings.*Quit' <<<'$props'"
/usr/bin/python3 "$here/sni_host.py" click "$tmp/sni.state" Settings
check "tray \"Settings\" shows the settings window" wait_for 10 mapped "Settings"
sleep 1.5
import -window root "$shots/settings-from-tray.png" 2>/dev/null
/usr/bin/python3 "$here/sni_host.py" click "$tmp/sni.state" Quit
quit_cleanly() { wait_for 10 gone "$vpid" && exits_with "$vpid" 0; }
check "tray \"Quit\" ends the program with status 0" quit_cleanly

# --- later launch: onboarding complete ---------------------------------------
use_home later
onboarding_done
start_velto later
wait_for 10 tray_registered 2
sleep 2
check "onboarding complete: no window is mapped" no_visible_window
check "onboarding complete: the process keeps running" alive "$vpid"
check "onboarding complete: \"Settings\" exists hidden" unmapped "Settings"
xdotool key ctrl+semicolon
check "Control+Semicolon shows \"Settings\"" wait_for 10 mapped "Settings"
sleep 1
import -window root "$shots/settings-from-shortcut.png" 2>/dev/null
settings_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$(window_id Settings)" ]; }
check "Control+Semicolon focuses \"Settings\"" wait_for 5 settings_active
if ! settings_active; then
  echo "  the active window: $(xdotool getactivewindow getwindowname 2>&1)"
  grep -F '[shell]' "$tmp/later.log"
fi
xdotool key alt+F4  # openbox: close the active window
hidden_and_alive() { wait_for 5 unmapped Settings && alive "$vpid"; }
check "closing \"Settings\" hides it and the program goes on" hidden_and_alive
xdotool key Num_Lock
xdotool key ctrl+semicolon
check "Control+Semicolon works with NumLock on" wait_for 10 mapped "Settings"
xdotool key Num_Lock

# One instance: a second launch hands its deep link over and ends.
"$program" "com.tryvelto.velto://callback?code=abc" >"$tmp/second.log" 2>&1 &
second=$!
check "a second launch ends at once" wait_for 10 gone "$second"
check "  ... and the first instance receives its deep link" \
  wait_for 5 log_has "$tmp/later.log" "[deep-link] com.tryvelto.velto://callback (a query of 8 bytes left out)"
kill "$vpid" 2>/dev/null

echo "$passed passed, $failed failed"
