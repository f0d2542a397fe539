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
#   3. with only the packages: a new user points /usr/bin/velto at a second
#      service (the packaged velto-service run by hand on another port, in
#      front of a stand-in for a local model server) in Settings, signs in
#      there and transforms a line in zenity with the model's words; then the
#      administrator's /etc/velto/velto.json names that service for everyone
#      (velto-cli and the program of a user who chose nothing take it).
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

# --- 3. another service and a local model server, with only the packages ------
on_settings() { probe "$1" velto Settings "${@:2}"; }
type_into() { on_settings focus "$1" && xdotool key ctrl+a BackSpace && xdotool type --delay 10 "$2"; }
free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
clipboard() { timeout 3 xclip -selection clipboard -o 2>/dev/null; }
model_port=$(free_port) second_port=$(free_port)
second="http://127.0.0.1:$second_port"
node --input-type=module -e "
  import { startModelServer } from '$here/../../service/tests/node/model-server-stub.mjs';
  await startModelServer({ dialect: 'llama.cpp', models: ['local'], port: $model_port });
" >"$tmp/model.log" 2>&1 &
pids+=("$!")
mkdir -p "$tmp/second"
printf '%s\n' "{\"listen_host\": \"127.0.0.1\", \"port\": $second_port, \"api_key\": \"second-service-key\",
  \"jwt_secret\": \"$(head -c 33 /dev/urandom | base64)\", \"data_dir\": \"$tmp/second\", \"auto_confirm\": true,
  \"engine\": \"openai\", \"rewrite_engine\": \"openai\",
  \"openai\": {\"base_url\": \"http://127.0.0.1:$model_port\", \"model\": \"local\"}}" >"$tmp/second.json"
/usr/sbin/velto-service --config "$tmp/second.json" >"$tmp/second.log" 2>&1 &
pids+=("$!")
check "a second packaged velto-service answers on $second, in front of a local model server" \
  wait_for 15 curl -sf -o /dev/null --max-time 1 "$second/health"
curl -s --max-time 5 -H "apikey: second-service-key" -H 'Content-Type: application/json' \
  -d '{"email":"new-user@example.com","password":"a-good-password"}' "$second/auth/v1/signup" >/dev/null

use_home second
start_program second "$packaged"
check "a new user's $packaged starts" wait_for 30 log_has "$vlog" "[Service] Using"
check "tray \"Settings\" shows the settings window" show_settings
check "  ... with its Service section" wait_for 20 on_settings has "Service address"
type_into "Service address" "$second" && type_into "Service API key" "second-service-key"
on_settings press "Check"
check "Check: the second service answers and takes its key" \
  wait_for 15 on_settings has "answered (translation: openai, rewriting: openai)"
on_settings press "Save service"
check "Save: the program uses the second service" wait_for 10 log_has "$vlog" "[Service] Now using $second"
type_into "Email" "new-user@example.com" && type_into "Password" "a-good-password" && xdotool key Return
check "  ... and the user signs in there" wait_for 15 on_settings has "new-user@example.com"
import -window root "$shots/package-second-service.png" 2>/dev/null
xdotool key Escape
wait_for 10 bash -c "! xwininfo -name Settings 2>/dev/null | grep -q IsViewable"
zenity --entry --title "Velto entry" >/dev/null 2>&1 &
zpid=$!
pids+=("$zpid")
wait_for 15 bash -c "[ -n \"\$(xdotool search --name '^Velto entry\$' 2>/dev/null)\" ]"
xdotool windowactivate --sync "$(xdotool search --name '^Velto entry$' | head -n 1)" 2>/dev/null
sleep 0.5
xdotool type --delay 25 "Good morning"
xdotool key alt sleep 0.15 key alt
check "a double tap of Alt shows the preview panel" wait_for 10 mapped InlinePreview
sleep 2
xdotool key Return
wait_for 10 bash -c "! xwininfo -name InlinePreview 2>/dev/null | grep -q IsViewable"
sleep 1
xdotool key ctrl+a ctrl+c
sleep 0.3
text=$(clipboard)
kill "$zpid" 2>/dev/null
echo "  entry: $text"
check "  ... and Return writes the local model's answer" test "$text" = "«Good morning»"
check "tray \"Quit\" ends it" quit_program "$vpid"

# The administrator names the second service for everyone.
system=/etc/velto/velto.json
check "the package installs $system, a conffile choosing nothing" bash -c "
  /usr/bin/python3 -c 'import json, sys; c = json.load(open(sys.argv[1])); assert c[\"serviceBaseUrl\"] == \"\" and c[\"serviceApiKey\"] == \"\", c' '$system' &&
  dpkg-query -W -f='\${Conffiles}' velto | grep -q '$system'"
cp -p "$system" "$tmp/system-file"
printf '{"serviceBaseUrl": "%s", "serviceApiKey": "second-service-key"}\n' "$second" >"$system"
use_home admin
mkdir -p "$tmp/cli-home"  # a scratch settings folder: before onboarding, the API key serves
answer=$(XDG_DATA_HOME="$tmp/cli-home" /usr/bin/velto-cli translate_sync '{"text": "Good evening"}' 2>/dev/null)
check "velto-cli of a user who chose nothing takes the administrator's service" \
  test "$answer" = '{"result":"«Good evening»"}'
start_program admin "$packaged"
check "  ... and so does the program" wait_for 30 log_has "$vlog" "[Service] Using $second (set in $system)"
show_settings
check "  ... whose Settings says who chose it" wait_for 20 on_settings has "Set by the administrator ($system)"
quit_program "$vpid"
cp -p "$tmp/system-file" "$system"

echo "--- packaged program log"; cat "$tmp/packaged.log" | tail -n 30
echo "--- user tree log"; tail -n 30 "$tmp/tree.log"
echo "$passed passed, $failed failed"
