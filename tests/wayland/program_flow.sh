#!/usr/bin/env bash
# The whole inline flow through the velto program as a native Wayland client
# of sway, signed in on the reference service: triggered by `velto --inline`
# (what a compositor shortcut runs), the panel shown as a layer surface at the
# caret, Return replacing the typed line, Escape leaving it, the user's
# clipboard given back; in zenity (read and written through accessibility)
# and in foot (which shows nothing to accessibility: the selected text is
# taken and the answer typed in at the prompt).
# Usage (inside scripts/with-sway): program_flow.sh PATH/TO/velto PATH/TO/velto-service CONFIG.json
#   CONFIG.json: the build's generated configuration (the service's address and key)
# Ends with "N passed, N failed". VELTO_WAYLAND_SHOTS: a folder for screenshots.
set -uo pipefail
program="$1"
service="$2"
config="$3"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/desktop_script.sh"
echo "runtime: ${XDG_RUNTIME_DIR:-}"
shots="${VELTO_WAYLAND_SHOTS:-}"
[ -n "$shots" ] && [ -w "$shots" ] || shots=""

# --- the desktop's views (sway's layout tree) ---------------------------------
views() {  # one line per view: CON_ID APP_ID FOCUSED NAME
  swaymsg -t get_tree -r | python3 -c '
import json, sys
def walk(node):
    if node.get("app_id") or isinstance(node.get("window"), int):
        print(node["id"], node.get("app_id") or "-", "focused" if node.get("focused") else "-", node.get("name") or "")
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child)
walk(json.load(sys.stdin))'
}
focused_view() { views | awk '$3 == "focused" { $1 = ""; $3 = ""; print; exit }' | sed 's/^ *//'; }
focused_is() { [ "$(views | awk '$3 == "focused" { print $2; exit }')" = "$1" ]; }
focused_title_is() { views | awk -v t="$1" '$3 == "focused" { $1 = $2 = $3 = ""; sub(/^ +/, ""); if ($0 == t) found = 1 } END { exit !found }'; }
no_view_titled() { ! views | awk -v t="$1" '{ $1 = $2 = $3 = ""; sub(/^ +/, ""); if ($0 == t) found = 1 } END { exit !found }'; }
window_rect() {  # window_rect APP_ID: "X Y WIDTH HEIGHT" of its content in the layout
  swaymsg -t get_tree -r | python3 -c '
import json, sys
def walk(node):
    if node.get("app_id") == sys.argv[1]:
        r = node["rect"]
        print(r["x"], r["y"], r["width"], r["height"])
        sys.exit(0)
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child)
walk(json.load(sys.stdin))' "$1"
}
views_now() { views | awk '{ print $2 }' | sort | paste -sd' ' -; }
field_text() { python3 "$here/atspi_text.py" zenity 2>/dev/null; }
field_is() { [ "$(field_text)" = "$1" ]; }
clipboard_is() { [ "$(timeout 3 wl-paste --no-newline 2>/dev/null)" = "$1" ]; }
log_has() { grep -qF -- "$2" "$1"; }
count_in_log() { grep -cF -- "$1" "$vlog"; }
state_count() { count_in_log "[InlineMode] State: LOADING → PREVIEW"; }
idle_count() { grep -cE '\[InlineMode\] State: (LOADING|PREVIEW) → IDLE' "$vlog"; }
more_than() { (( $("$1") > $2 )); }

# --- the reference service, one account -----------------------------------------
read -r service_url api_key < <(python3 -c 'import json, sys
c = json.load(open(sys.argv[1]))
print(c["serviceBaseUrl"].rstrip("/"), c["serviceApiKey"])' "$config")
port=$(sed -E 's#.*:([0-9]+)$#\1#' <<<"$service_url")
VELTO_SERVICE_API_KEY="$api_key" VELTO_SERVICE_JWT_SECRET="$(head -c 33 /dev/urandom | base64)" "$service" --port "$port" --data-dir "$tmp/service" --engine echo --auto-confirm \
  >"$tmp/service.log" 2>&1 &
pids+=("$!")
check "the reference service answers on $service_url" wait_for 15 curl -s -o /dev/null --max-time 1 "$service_url/health"
email="wayland-user@example.com"; password="a-good-password"
signup=$(curl -s --max-time 5 -H "apikey: $api_key" -H 'Content-Type: application/json' \
  -d "{\"email\":\"$email\",\"password\":\"$password\"}" "$service_url/auth/v1/signup")
check "an account is made on the service" grep -q '"access_token"' <<<"$signup"
sessions() {
  python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("select count(*) from sessions").fetchone()[0])' \
    "$tmp/service/velto-service.db" 2>/dev/null
}
signed_in() { (( $(sessions || echo 0) >= 2 )); }  # the sign-up's session, then the page's

# --- the program, in a home of its own --------------------------------------------
export XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
mkdir -p "$XDG_DATA_HOME/com.tryvelto.velto" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
printf '{"target_language":"en","output_mode":"replace","action_mode":"translate","rewrite_style":"professional","onboarding_complete":true}\n' \
  >"$XDG_DATA_HOME/com.tryvelto.velto/settings.json"
vlog="$tmp/velto.log"
"$program" >"$vlog" 2>&1 &
vpid=$!
pids+=("$vpid")
check "the program starts and answers on its instance channel" \
  wait_for 30 bash -c "'$program' --settings 2>/dev/null"
native_program() { grep -qF "[shell] Wayland session: a native Wayland client, the panels as layer surfaces" "$vlog"; }
check "the program runs as a native Wayland client, its panels layer surfaces" wait_for 10 native_program
check "velto --settings shows the settings window, focused" wait_for 20 focused_title_is Settings
sleep 2  # the settings page restores the (absent) session
# The page's sign-in form: past "Continue with Google" to the e-mail field.
wtype -k Tab -k Tab
wtype "$email"
wtype -k Tab
wtype "$password"
wtype -k Return
check "the settings window signs in on the service" wait_for 20 signed_in
sleep 2
[ -n "$shots" ] && grim "$shots/wayland-signed-in.png" 2>/dev/null
wtype -k Escape
check "Escape hides the settings window" wait_for 10 no_view_titled Settings

# --- zenity: Return replaces the typed line ----------------------------------------
user_clipboard="user clipboard ✓ $$"
open_zenity() {  # open_zenity TITLE
  GDK_BACKEND=wayland zenity --entry --title="$1" --text="Type here" >/dev/null 2>&1 &
  zpid=$!
  pids+=("$zpid")
  wait_for 20 focused_title_is "$1" && wait_for 10 field_is ""
}
check "zenity: opens focused, its field on the accessibility bus" open_zenity "Velto entry"
wtype "Hola mundo"
check "zenity: the typed line arrives" wait_for 10 field_is "Hola mundo"
wl-copy "$user_clipboard"
check "zenity: the user's clipboard is set" wait_for 5 clipboard_is "$user_clipboard"
before=$(state_count)
views_before_panel=$(views_now)
"$program" --inline
check "zenity: velto --inline shows the answer in the panel" wait_for 15 more_than state_count "$before"
# The panel is a layer surface, no view of the layout.
check "zenity: the panel is no view of the layout" test "$(views_now)" = "$views_before_panel"
panel_at_caret() {
  local line x y zx zy zw zh
  line=$(grep -F "[InlineMode] Panel anchor:" "$vlog" | tail -n 1)
  read -r x y <<<"$(sed -E 's/.*pos=\(([-0-9.]+), ([-0-9.]+)\).*/\1 \2/' <<<"$line")"
  read -r zx zy zw zh <<<"$(window_rect zenity)"
  echo "  $line; zenity at $zx,$zy ${zw}x$zh"
  python3 -c 'import sys; x, y, zx, zy, zw, zh = map(float, sys.argv[1:])
sys.exit(not (zx <= x <= zx + zw and zy <= y <= zy + zh + 60))' "$x" "$y" "$zx" "$zy" "$zw" "$zh"
}
check "zenity: the panel is placed at the caret, inside zenity's window" panel_at_caret
sleep 1
[ -n "$shots" ] && grim "$shots/wayland-inline-preview.png" 2>/dev/null
ended=$(idle_count)
wtype -k Return
check "zenity: Return ends the panel" wait_for 10 more_than idle_count "$ended"
check "zenity: Return replaces the typed line" wait_for 10 field_is "[en] Hola mundo"
echo "  field: $(field_text)"
check "zenity: the user's clipboard is untouched" clipboard_is "$user_clipboard"
check "zenity: the focus is back in zenity" wait_for 5 focused_title_is "Velto entry"
wtype " ok"
check "zenity: typing goes on in the field" wait_for 10 field_is "[en] Hola mundo ok"
kill "$zpid" 2>/dev/null

# --- zenity: Escape leaves the text ---------------------------------------------------
check "escape: a fresh zenity opens focused" open_zenity "Velto escape"
wtype "leave me"
check "escape: the typed line arrives" wait_for 10 field_is "leave me"
before=$(state_count)
"$program" --inline
check "escape: the panel shows the answer" wait_for 15 more_than state_count "$before"
sleep 1
ended=$(idle_count)
wtype -k Escape
check "escape: Escape ends the panel" wait_for 10 more_than idle_count "$ended"
sleep 0.5
check "escape: the text stays as typed" field_is "leave me"
check "escape: the user's clipboard is untouched" clipboard_is "$user_clipboard"
check "escape: the focus is back in zenity" wait_for 5 focused_title_is "Velto escape"
kill "$zpid" 2>/dev/null

# --- foot: the selected text, the answer typed in at the caret -----------------------
# cat copies the line it is given to a file: the terminal line is what arrived.
foot --title "Velto foot" bash --norc --noprofile -c "cat > '$tmp/foot.out'" >"$tmp/foot.log" 2>&1 &
fpid=$!
pids+=("$fpid")
check "foot: opens focused" wait_for 20 focused_title_is "Velto foot"
sleep 0.5
# A selection in foot (no pointer in the headless desktop: the primary
# selection is set while foot has the focus, as its own selection would be).
wl-copy --primary "Hola mundo"
wl-copy "$user_clipboard"
check "foot: the user's clipboard is set" wait_for 5 clipboard_is "$user_clipboard"
before=$(state_count)
"$program" --inline
check "foot: velto --inline shows the answer for the selected text" wait_for 15 more_than state_count "$before"
sleep 1
ended=$(idle_count)
wtype -k Return
check "foot: Return ends the panel" wait_for 10 more_than idle_count "$ended"
typed_in() { log_has "$vlog" "[InlineMode] Translation pasted successfully"; }
check "foot: the answer is pasted" wait_for 10 typed_in
sleep 0.5
wtype -k Return
foot_line_is() { [ -f "$tmp/foot.out" ] && [ "$(cat "$tmp/foot.out")" = "$1" ]; }
check "foot: the answer arrived in the terminal" wait_for 10 foot_line_is "[en] Hola mundo"
echo "  foot line: $(cat "$tmp/foot.out" 2>/dev/null)"
check "foot: the user's clipboard is back" wait_for 5 clipboard_is "$user_clipboard"
kill "$fpid" 2>/dev/null

check "the program ran the flows without a crash" kill -0 "$vpid"
kill "$vpid" 2>/dev/null; wait "$vpid" 2>/dev/null
echo "--- program log ---"; cat "$vlog"
echo "$passed passed, $failed failed"
