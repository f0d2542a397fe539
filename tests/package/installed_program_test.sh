#!/usr/bin/env bash
# The installed program in the private desktop of scripts/with-desktop, while
# the packaged service publishes a newer release signed by a key the build does
# not trust:
#   1. /usr/bin/velto from the Debian package: tray, Settings, and an update
#      button that sends the user to the package manager (nothing downloaded);
#   2. the user tree of the release tarball: the updater takes it for a tree it
#      may replace, downloads the release, refuses its signature, and leaves
#      the tree as it was. (Installing a verified release into a tree and
#      restarting is the updater's unit tests' part.)
# Usage: installed_program_test.sh PACKAGED_PROGRAM TREE NEW_VERSION
# Ends with "N passed, N failed". Screenshots go to test-artifacts/screenshots.
set -uo pipefail
packaged="$1" tree="$2" new_version="$3"
here=$(cd "$(dirname "$0")" && pwd)
shots="${VELTO_ARTIFACTS:-$here/../../test-artifacts}/screenshots"
mkdir -p "$shots"
source "$here/../support/desktop_script.sh"
probe() { /usr/bin/python3 "$here/atspi_probe.py" "$@"; }
log_has() { grep -qF -- "$2" "$1"; }
alive() { kill -0 "$1" 2>/dev/null; }
gone() { ! kill -0 "$1" 2>/dev/null; }
tray_items() { [ -s "$tmp/sni.state" ] && wc -l <"$tmp/sni.state" || echo 0; }
tray_registered() { [ "$(tray_items)" -ge "$1" ]; }

use_home() {  # a home of its own per run: settings (onboarding done), autostart entry, runtime files
  export XDG_DATA_HOME="$tmp/$1/data" XDG_CONFIG_HOME="$tmp/$1/config" XDG_CACHE_HOME="$tmp/$1/cache"
  export XDG_RUNTIME_DIR="$tmp/$1/run"
  mkdir -p "$XDG_DATA_HOME/com.tryvelto.velto" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  printf '{"target_language":"en","output_mode":"replace","action_mode":"translate","rewrite_style":"professional","onboarding_complete":true}\n' \
    >"$XDG_DATA_HOME/com.tryvelto.velto/settings.json"
}
start_program() {  # start_program LOGNAME PROGRAM; sets vpid and vlog
  vlog="$tmp/$1.log"
  "$2" >"$vlog" 2>&1 &
  vpid=$!
  pids+=("$vpid")
}
show_settings() {
  /usr/bin/python3 "$here/../gui/sni_host.py" click "$tmp/sni.state" Settings
  wait_for 10 mapped "Settings"
}
quit_program() {
  /usr/bin/python3 "$here/../gui/sni_host.py" click "$tmp/sni.state" Quit
  wait_for 10 gone "$1"
}

/usr/bin/python3 "$here/../gui/sni_host.py" serve "$tmp/sni.state" >"$tmp/sni.log" 2>&1 &
pids+=("$!")
wait_for 5 dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
  string:org.kde.StatusNotifierWatcher >/dev/null 2>&1

# --- 1. the Debian package ----------------------------------------------------
use_home packaged
started=$(date +%s.%N)
start_program packaged "$packaged"
check "$packaged registers its tray icon" wait_for 30 tray_registered 1
ready=$(date +%s.%N)
awk -v a="$started" -v b="$ready" 'BEGIN { printf "  tray ready %.2f s after the start\n", b - a }'
props=$(/usr/bin/python3 "$here/../gui/sni_host.py" props "$tmp/sni.state" 2>&1)
check "  ... the symbolic icon and the menu" bash -c "grep -q '\"IconName\": \"velto-tray-symbolic\"' <<<'$props' &&
  grep -q 'Translate.*Rewrite.*Enhance.*Disable.*Settings.*Quit' <<<'$props'"
check "  ... and says the package manager updates it" \
  wait_for 10 log_has "$vlog" "$packaged belongs to the package manager"
check "the release v$new_version is announced without a download" \
  wait_for 30 log_has "$vlog" "[updater] Update v$new_version is available; install it through the package manager"
check "tray \"Settings\" shows the settings window" show_settings
button="Update to v$new_version with your package manager"
check "Settings offers \"$button\"" wait_for 20 probe has velto Settings "$button"
import -window root "$shots/package-settings.png" 2>/dev/null
if [ "$failed" -gt 0 ]; then probe names velto Settings 2>&1 | head -n 40; fi
check "tray \"Quit\" ends it" quit_program "$vpid"
wait "$vpid"
check "  ... with status 0" test $? = 0

# --- 2. the user tree ---------------------------------------------------------
use_home tree
items=$(tray_items)
old_marker=$(cat "$tree/velto-install.json")
start_program tree "$tree/bin/velto"
check "the user tree's program registers its tray icon" wait_for 30 tray_registered $((items + 1))
check "  ... and its updater takes the tree for one it installs into" \
  wait_for 10 log_has "$vlog" "[updater] Installed in $tree: new releases are downloaded and installed on request"
check "the release v$new_version is downloaded" wait_for 60 log_has "$vlog" "download finished"
check "  ... and refused: another key signed it" \
  wait_for 10 log_has "$vlog" "Failed to check for updates: Signature verification failed"
check "  ... so nothing is announced" bash -c "! grep -qF 'update-ready' '$vlog'"
check "the tree is as it was" bash -c "[ \"\$(cat '$tree/velto-install.json')\" = '$old_marker' ] &&
  [ -z \"\$(ls -A '$(dirname "$tree")' | grep -v '^$(basename "$tree")\$')\" ]"
check "tray \"Quit\" ends it" quit_program "$vpid"

echo "--- packaged program log"; cat "$tmp/packaged.log" | tail -n 30
echo "--- user tree log"; tail -n 30 "$tmp/tree.log"
echo "$passed passed, $failed failed"
