#!/usr/bin/env bash
# The whole inline flow through the velto program itself, on the private
# desktop of scripts/with-desktop, against the reference service on the
# build's loopback address: sign in from the settings window, then type in a
# GTK application (zenity), double-tap Alt, see the preview panel at the caret
# without the focus moving, and end with Return (replace, then append after a
# restart that restores the session) or Escape. The user's clipboard must be
# back each time. Screenshots go to test-artifacts/screenshots/inline-*.png.
# Usage: program_inline_test.sh PATH/TO/velto PATH/TO/velto-service
# Ends with "N passed, N failed".
set -uo pipefail
program="$1"
service="$2"
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
shots="${VELTO_ARTIFACTS:-$root/test-artifacts}/screenshots"
mkdir -p "$shots"
passed=0; failed=0
check() {
  local name="$1"; shift
  if "$@"; then echo "PASS $name"; passed=$((passed + 1)); else echo "FAIL $name"; failed=$((failed + 1)); fi
}

tmp=$(mktemp -d)
pids=()
cleanup() {
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[$i]}" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

wait_for() {  # wait_for SECONDS COMMAND...: polls every 50 ms
  local n=$(($1 * 20)); shift
  for ((k=0; k<n; k++)); do "$@" && return 0; sleep 0.05; done
  return 1
}
window_id() { xdotool search --name "^$1\$" 2>/dev/null | head -n 1; }
mapped() { local id; id=$(window_id "$1"); [ -n "$id" ] && xwininfo -id "$id" | grep -q 'Map State: IsViewable'; }
unmapped() { ! mapped "$1"; }
log_has() { grep -qF -- "$2" "$1"; }
clipboard() { timeout 3 xclip -selection clipboard -o 2>/dev/null; }
set_clipboard() {
  printf '%s' "$1" | xclip -selection clipboard -i >/dev/null 2>&1
  wait_for 5 bash -c "[ \"\$(timeout 2 xclip -selection clipboard -o 2>/dev/null)\" = '$1' ]"
}
pixel() { import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}' | head -n 1; }
clipboard_is() { [ "$(clipboard)" = "$1" ]; }
geometry() {  # geometry WINDOW-ID: "X Y WIDTH HEIGHT" in root coordinates
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /^ *Width/{w=$NF} /^ *Height/{h=$NF} END{print x, y, w, h}'
}

# --- the reference service on the build's address, accounts confirmed at once --
config="$(dirname "$program")/../../generated/velto-config.json"
[ -f "$config" ] || config="$root/config/velto.json"
read -r service_url api_key < <(python3 -c '
import json, sys
c = json.load(open(sys.argv[1]))
print(c["serviceBaseUrl"].rstrip("/"), c["serviceApiKey"])' "$config")
port=$(sed -E 's#.*:([0-9]+)$#\1#' <<<"$service_url")
if curl -s -o /dev/null --max-time 1 "$service_url/health"; then
  echo "FAIL something already answers on $service_url; this test needs that port to itself"
  echo "0 passed, 1 failed"
  exit 0
fi
VELTO_SERVICE_API_KEY="$api_key" "$service" --config "$root/service/config/development.json" --port "$port" \
  --data-dir "$tmp/service" --engine echo --auto-confirm >"$tmp/service.log" 2>&1 &
pids+=("$!")
check "the reference service answers on $service_url" wait_for 10 curl -s -o /dev/null --max-time 1 "$service_url/health"
email="inline-user@example.com"; password="a-good-password"
signup=$(curl -s --max-time 5 -H "apikey: $api_key" -H 'Content-Type: application/json' \
  -d "{\"email\":\"$email\",\"password\":\"$password\"}" "$service_url/auth/v1/signup")
check "an account is made on the service" grep -q '"access_token"' <<<"$signup"

# --- the program, its settings in a home of its own ---------------------------
export XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$XDG_DATA_HOME/com.tryvelto.velto" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
settings() {  # settings OUTPUT-MODE: onboarding done, translate to English
  printf '{"target_language":"en","output_mode":"%s","action_mode":"translate","rewrite_style":"professional","onboarding_complete":true}\n' \
    "$1" >"$XDG_DATA_HOME/com.tryvelto.velto/settings.json"
}
start_velto() {  # start_velto LOGNAME; sets vpid
  "$program" >"$tmp/$1.log" 2>&1 &
  vpid=$!
  pids+=("$vpid")
  vlog="$tmp/$1.log"
}
stop_velto() { kill "$vpid" 2>/dev/null; wait "$vpid" 2>/dev/null; }

settings replace
start_velto first
check "the program starts and makes its settings window" wait_for 20 bash -c "[ -n \"\$(xdotool search --name '^Settings\$' 2>/dev/null)\" ]"
sleep 2  # the hidden settings page restores the (absent) session

# Sign in from the settings window: Control+Semicolon, then the e-mail form.
xdotool key ctrl+semicolon
check "Control+Semicolon shows the settings window" wait_for 10 mapped "Settings"
sleep 1.5
xdotool key Tab Tab
xdotool type --delay 15 "$email"
xdotool key Tab
xdotool type --delay 15 "$password"
xdotool key Return
sessions() {
  python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("select count(*) from sessions").fetchone()[0])' \
    "$tmp/service/velto-service.db" 2>/dev/null
}
signed_in() { (( $(sessions || echo 0) >= 2 )); }  # the sign-up's session, then the page's
check "the settings window signs in on the service" wait_for 15 signed_in
sleep 2
import -window root "$shots/inline-signed-in.png" 2>/dev/null
xdotool key Escape
check "Escape hides the settings window" wait_for 10 unmapped "Settings"

# A zenity dialog to type into, focused. Sets app (its window) and zpid.
open_dialog() {  # open_dialog TITLE ZENITY-ARGS...
  local title="$1"; shift
  zenity "$@" --title "$title" >/dev/null 2>&1 &
  zpid=$!
  pids+=("$zpid")
  wait_for 15 bash -c "[ -n \"\$(xdotool search --name '^$title\$' 2>/dev/null)\" ]"
  app=$(window_id "$title")
  xdotool windowactivate --sync "$app" 2>/dev/null
  sleep 0.5
}
# The focused field's whole text, copied out (after the clipboard checks).
# The flow's paste is done and its clipboard given back (half a second later).
pasted() { (( $(grep -c 'Translation pasted successfully' "$vlog") >= $1 )); }
field_text() { xdotool key ctrl+a ctrl+c; sleep 0.3; clipboard; kill "$zpid" 2>/dev/null; }
double_tap() { xdotool key alt; sleep 0.15; xdotool key alt; }
panel_up() { mapped InlinePreview; }
focus_kept() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$app" ]; }
# The panel lies within the entry window's width and right below or above its caret row.
panel_at_caret() {
  local px py pw ph ax ay aw ah
  read -r px py pw ph <<<"$(geometry "$(window_id InlinePreview)")"
  read -r ax ay aw ah <<<"$(geometry "$app")"
  echo "  panel $px,$py ${pw}x$ph; entry window $ax,$ay ${aw}x$ah"
  ((px >= ax - pw && px <= ax + aw && py >= ay - ph && py <= ay + ah + 40))
}

# --- replace mode ---------------------------------------------------------------
open_dialog "Velto entry" --entry
xdotool type --delay 25 "hola mundo"
set_clipboard "user clipboard ✓"
double_tap
check "replace: a double tap of Alt shows the preview panel" wait_for 10 panel_up
check "replace: the focus stays in the application" focus_kept
check "replace: the panel is at the caret" panel_at_caret
sleep 1.5  # the answer streams in
import -window root "$shots/inline-preview-replace.png" 2>/dev/null
xdotool key Return
check "replace: Return hides the panel" wait_for 10 unmapped InlinePreview
check "replace: the answer is pasted" wait_for 10 pasted 1
sleep 1
check "replace: the user's clipboard is back" wait_for 5 clipboard_is "user clipboard ✓"
text=$(field_text)
echo "  entry: $text"
check "replace: the typed line became the answer" test "$text" = "[en] hola mundo"
stop_velto

# --- append mode, after a restart: the saved session signs the program in ------
settings append
start_velto second
sleep 4  # the settings page restores the session and hands the token over
open_dialog "Velto notes" --text-info --editable
xdotool type --delay 25 "first"; xdotool key Return; xdotool type --delay 25 "bonjour"
set_clipboard "user clipboard ✓"
# A point of the notes 120 px below the caret line: under the panel's window
# but not its card, it must stay as the application drew it.
read -r ax ay aw ah <<<"$(geometry "$app")"
probe_x=$((ax + 30)); probe_y=$((ay + 150))
before=$(pixel "$probe_x" "$probe_y")
double_tap
check "append: after a restart the session is restored and the panel shows" wait_for 10 panel_up
sleep 1.5
covers_only_its_card() {
  local px py pw ph after
  read -r px py pw ph <<<"$(geometry "$(window_id InlinePreview)")"
  after=$(pixel "$probe_x" "$probe_y")
  echo "  probe ($probe_x, $probe_y): $before before, $after with the panel at $px,$py ${pw}x$ph"
  ((probe_x >= px && probe_x < px + pw && probe_y > py + 80 && probe_y < py + ph)) && [ -n "$before" ] && [ "$before" = "$after" ]
}
check "append: below its card the panel leaves the application visible" covers_only_its_card
import -window root "$shots/inline-preview-append.png" 2>/dev/null
xdotool key Return
check "append: Return hides the panel" wait_for 10 unmapped InlinePreview
check "append: the answer is pasted" wait_for 10 pasted 1
sleep 1
check "append: the user's clipboard is back" wait_for 5 clipboard_is "user clipboard ✓"
text=$(field_text)
echo "  entry: $text"
check "append: the answer follows the typed text" test "$text" = "$(printf 'first\nbonjour\n\n[en] bonjour')"

# --- Escape ---------------------------------------------------------------------
open_dialog "Velto entry" --entry
xdotool type --delay 25 "leave me"
set_clipboard "user clipboard ✓"
double_tap
check "escape: the panel shows" wait_for 10 panel_up
sleep 1
xdotool key Escape
check "escape: Escape hides the panel" wait_for 10 unmapped InlinePreview
sleep 1
check "escape: the user's clipboard is back" wait_for 5 clipboard_is "user clipboard ✓"
text=$(field_text)
echo "  entry: $text"
check "escape: the text stays as typed" test "$text" = "leave me"
check "the program ran the flows without a crash" kill -0 "$vpid"
stop_velto
echo "--- program log ---"; cat "$vlog"
echo "$passed passed, $failed failed"
