#!/usr/bin/env bash
# The sign-in session the program keeps, through the velto program itself on
# the private desktop of scripts/with-desktop and the reference service: a
# user signed in earlier (the session file as the settings page leaves it)
# starts the program, and the double tap transforms a line before any window
# is opened, the settings window not even made. Once with the access token
# still valid, once with it expired, which the program refreshes from the
# service itself. Then a session of another address is not used, and Settings
# says the user was signed out. The file stays the owner's alone, and no token
# reaches the log.
# Usage: program_stored_session_test.sh PATH/TO/velto PATH/TO/velto-service
# Ends with "N passed, N failed".
set -uo pipefail
program="$1"
service="$2"
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$here/../support/desktop_script.sh"
source "$here/program_session.sh"

start_service || { echo "0 passed, 1 failed"; exit 0; }
data="$XDG_DATA_HOME/com.tryvelto.velto"
settings replace

# A session from the service's password grant, as the page's sign-in client
# stores it, its expiry moved to EXPIRES_AT; under ADDRESS's key.
store_session() {  # store_session ADDRESS EXPIRES_AT
  local answer
  answer=$(curl -s --max-time 5 -H "apikey: $api_key" -H 'Content-Type: application/json' \
    -d "{\"email\":\"$email\",\"password\":\"$password\"}" "$service_url/auth/v1/token?grant_type=password")
  python3 - "$1" "$2" "$data/session.json" "$answer" <<'EOF'
import base64, json, sys
address, expires_at, path, answer = sys.argv[1], int(sys.argv[2]), sys.argv[3], json.loads(sys.argv[4])
answer["expires_at"] = expires_at
key = "velto-auth@" + base64.b64encode(address.encode()).decode().rstrip("=")
with open(path, "w") as f:
    json.dump({"base_url": address, "items": {key: json.dumps(answer)}}, f)
EOF
  chmod 600 "$data/session.json"
  stored_access=$(python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); print(json.loads(next(iter(d["items"].values())))["access_token"])' "$data/session.json")
}
stored_refresh_token() {
  python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); print(json.loads(next(iter(d["items"].values())))["refresh_token"])' "$data/session.json"
}
pasted() { (( $(grep -cE 'Translation (pasted successfully|written through accessibility)' "$vlog") >= 1 )); }
field_text() { xdotool key ctrl+a ctrl+c; sleep 0.3; clipboard; kill "$zpid" 2>/dev/null; }
warm_panel_made() { [ -n "$(window_id InlinePreview)" ]; }
no_settings_window() { [ -z "$(window_id Settings)" ]; }

# A transformation by double tap in a zenity entry, no window of the program opened first.
transform_without_windows() {  # transform_without_windows CASE
  check "$1: the warm panel is made" wait_for 20 warm_panel_made
  check "$1: the settings window is not made" no_settings_window
  open_dialog "Velto $1" --entry
  xdotool type --delay 20 "hola"
  set_clipboard "user clipboard ✓"
  double_tap
  check "$1: the double tap shows the panel" wait_for 10 mapped InlinePreview
  sleep 1
  xdotool key Return
  check "$1: the answer is pasted" wait_for 10 pasted
  sleep 1
  local text
  text=$(field_text)
  echo "  entry: $text"
  check "$1: Return replaced the line with the service's answer (signed in)" test "$text" = "[en] hola"
  check "$1: still no settings window" no_settings_window
}

store_session "$service_url" $(( $(date +%s) + 3000 ))
before=$(stored_refresh_token)
start_velto valid
transform_without_windows "a valid token"
check "a valid token: it is not refreshed" test "$(stored_refresh_token)" = "$before"
stop_velto

store_session "$service_url" $(( $(date +%s) - 60 ))
before=$(stored_refresh_token)
start_velto expired
check "an expired token: the program refreshes the session itself" \
  wait_for 15 log_has "$vlog" "[Session] The stored session was refreshed"
check "an expired token: the refreshed session is stored" test "$(stored_refresh_token)" != "$before"
transform_without_windows "an expired token"
check "the session file is the owner's alone" test "$(stat -c %a "$data/session.json")" = 600
check "no token reaches the log" bash -c "! grep -qF -- '$stored_access' '$tmp/valid.log' '$tmp/expired.log'"
stop_velto

# A session of another address is not the program's: no panel words, and
# Settings says the user was signed out.
store_session "http://127.0.0.1:1" $(( $(date +%s) + 3000 ))
start_velto elsewhere
check "another address's session: the warm panel is made" wait_for 20 warm_panel_made
check "another address's session: no token is restored" bash -c "! grep -qF '[Session] The stored session was refreshed' '$vlog'"
xdotool key ctrl+semicolon
check "another address's session: Control+Semicolon makes and shows Settings" wait_for 15 mapped Settings
signed_out_notice() { /usr/bin/python3 -W ignore "$root/tests/package/atspi_probe.py" has velto Settings "Signed out:" 2>/dev/null; }
check "another address's session: Settings says the user was signed out" wait_for 15 signed_out_notice
check "another address's session: it is gone from the file" bash -c "! grep -q 'velto-auth@' '$data/session.json'"
stop_velto

if [ "$failed" -gt 0 ]; then echo "--- program log"; tail -n 40 "$vlog"; fi
echo "$passed passed, $failed failed"
