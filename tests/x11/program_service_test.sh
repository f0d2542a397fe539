#!/usr/bin/env bash
# The velto program pointed at services of the user's choosing at run time, in
# the private desktop of scripts/with-desktop: two reference services on free
# loopback ports with keys of their own (A with the echo engine, B with the
# openai engine in front of a stand-in for a local model server, Ollama's
# dialect), neither on the address the program was built for. In Settings'
# Service section (through the accessibility bus, as a user's screen reader
# would: focus a field, type, press a button) the user checks and saves A,
# signs in there, then switches to B: the program signs out of A (the session
# ends at A) and says why, signs in on B, and a double tap of Alt in zenity
# transforms the line through B's model. A restart keeps B and its session.
# Screenshots go to test-artifacts/screenshots/service-*.png.
# Usage: program_service_test.sh PATH/TO/velto PATH/TO/velto-service
# Ends with "N passed, N failed".
set -uo pipefail
program="$1"
service="$2"
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
shots="${VELTO_ARTIFACTS:-$root/test-artifacts}/screenshots"
mkdir -p "$shots"
source "$here/../support/desktop_script.sh"
source "$here/program_session.sh"
# The machine's own administrator's file plays no part.
export VELTO_SYSTEM_CONFIG="$tmp/no-system-file.json"
probe() { /usr/bin/python3 -W ignore "$root/tests/package/atspi_probe.py" "$@"; }
on_settings() { probe "$1" velto Settings "${@:2}"; }
free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# --- the two services and the model server ----------------------------------------
model_port=$(free_port)
node --input-type=module -e "
  import { startModelServer } from '$root/service/tests/node/model-server-stub.mjs';
  await startModelServer({ dialect: 'ollama', models: ['llama3.1:latest'], port: $model_port });
" >"$tmp/model.log" 2>&1 &
pids+=("$!")
check "the stand-in model server answers on 127.0.0.1:$model_port" \
  wait_for 10 curl -sf -o /dev/null --max-time 1 "http://127.0.0.1:$model_port/v1/models"

start_named_service() {  # start_named_service NAME KEY EXTRA-CONFIG-JSON; sets NAME_url
  local name="$1" key="$2" port; port=$(free_port)
  printf '%s\n' "$3" >"$tmp/$name.json"
  mkdir -p "$tmp/$name"
  VELTO_SERVICE_API_KEY="$key" "$service" --config "$root/service/config/development.json" --config "$tmp/$name.json" \
    --port "$port" --data-dir "$tmp/$name" --auto-confirm >"$tmp/$name.log" 2>&1 &
  pids+=("$!")
  printf -v "${name}_url" '%s' "http://127.0.0.1:$port"
  check "service $name answers on 127.0.0.1:$port" wait_for 10 curl -sf -o /dev/null --max-time 1 "http://127.0.0.1:$port/health"
  local made
  made=$(curl -s --max-time 5 -H "apikey: $key" -H 'Content-Type: application/json' \
    -d '{"email":"ada@example.com","password":"a-good-password"}' "http://127.0.0.1:$port/auth/v1/signup")
  check "  ... with an account" grep -q '"access_token"' <<<"$made"
}
start_named_service a "team-key-a" '{"engine": "echo"}'
start_named_service b "local-key-b" \
  "{\"engine\": \"openai\", \"rewrite_engine\": \"openai\", \"openai\": {\"base_url\": \"http://127.0.0.1:$model_port/v1\", \"model\": \"llama3.1\"}}"
live_sessions() {  # live_sessions NAME: the service's sessions not ended
  /usr/bin/python3 -c 'import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute("select count(*) from sessions where revoked_at is null").fetchone()[0])' \
    "$tmp/$1/velto-service.db" 2>/dev/null || echo 0
}
ended_sessions() {
  /usr/bin/python3 -c 'import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute("select count(*) from sessions where revoked_at is not null").fetchone()[0])' \
    "$tmp/$1/velto-service.db" 2>/dev/null || echo 0
}
sessions_are() { [ "$(live_sessions "$1")" = "$2" ] && [ "$(ended_sessions "$1")" = "$3" ]; }

# --- the program, on neither service at first ----------------------------------------
settings replace
start_velto service-first
check "the program starts and makes its settings window" \
  wait_for 20 bash -c "[ -n \"\$(xdotool search --name '^Settings\$' 2>/dev/null)\" ]"
sleep 2
xdotool key ctrl+semicolon
check "Control+Semicolon shows the settings window" wait_for 10 mapped "Settings"
check "Settings has a Service section" wait_for 10 on_settings has "Service address"

type_into() {  # type_into FIELD TEXT: the field focused, its text replaced
  on_settings focus "$1" && xdotool key ctrl+a BackSpace && xdotool type --delay 10 "$2"
}
choose() {  # choose URL KEY: typed into the Service section
  type_into "Service address" "$1" && type_into "Service API key" "$2"
}
sign_in_here() {
  type_into "Email" "ada@example.com" && type_into "Password" "a-good-password" && xdotool key Return
}

# A plain http address off this machine is refused where it is typed.
choose "http://192.0.2.1:54330" "k"
on_settings press "Save service"
check "Save refuses http:// off this machine and says why" \
  wait_for 10 on_settings has "http:// is only for a service on this machine"

choose "$a_url" "wrong-key"
on_settings press "Check"
check "Check names the service that answered" wait_for 10 on_settings has " answered (translation: echo, rewriting: echo)"
check "  ... as velto-service" on_settings has "velto-service "
check "  ... and that it refuses a wrong key" wait_for 10 on_settings has "The service refused the API key: Invalid API key"
choose "$a_url" "team-key-a"
on_settings press "Check"
check "  ... and takes the right one" wait_for 10 on_settings has "The API key is accepted"
import -window root "$shots/service-check.png" 2>/dev/null
on_settings press "Save service"
check "Save makes service A the one in use" wait_for 10 grep -qF "[Service] Now using $a_url (your choice in Settings)" "$vlog"
sign_in_here
check "the user signs in on A" wait_for 15 sessions_are a 2 0

# --- the switch to B ---------------------------------------------------------------
choose "$b_url" "local-key-b"
on_settings press "Save service"
check "Save makes service B the one in use" wait_for 10 grep -qF "[Service] Now using $b_url" "$vlog"
check "Settings says the user was signed out and why" \
  wait_for 10 on_settings has "Signed out: the service address changed (now $b_url)"
check "  ... and the session ended at A" wait_for 10 sessions_are a 1 1
check "  ... and the sign-in form is back" wait_for 10 on_settings has "Continue with Google"
import -window root "$shots/service-switched.png" 2>/dev/null
sign_in_here
check "the user signs in on B" wait_for 15 sessions_are b 2 0
check "  ... and the notice is gone" wait_for 10 bash -c '! /usr/bin/python3 -W ignore "$0" has velto Settings "Signed out:"' \
  "$root/tests/package/atspi_probe.py"
xdotool key Escape
check "Escape hides the settings window" wait_for 10 unmapped "Settings"

transform_in_zenity() {  # transform_in_zenity NAME: a line typed and transformed through B's model
  open_dialog "Velto entry" --entry
  xdotool type --delay 25 "Good morning"
  double_tap
  check "$1: a double tap of Alt shows the preview panel" wait_for 10 mapped InlinePreview
  sleep 2  # the model's answer streams in
  xdotool key Return
  check "$1: Return hides the panel" wait_for 10 unmapped InlinePreview
  sleep 1
  xdotool key ctrl+a ctrl+c; sleep 0.3
  local text; text=$(clipboard); kill "$zpid" 2>/dev/null
  echo "  entry: $text"
  check "$1: the line is the local model's answer through B" test "$text" = "«Good morning»"
}
transform_in_zenity "through B"

# --- stored, and kept after a restart --------------------------------------------------
data="$XDG_DATA_HOME/com.tryvelto.velto"
check "the address is a setting and the key a secret only its owner reads" bash -c "
  grep -qF '\"service_base_url\": \"$b_url\"' '$data/settings.json' && ! grep -q local-key-b '$data/settings.json' &&
  [ \"\$(stat -c %a '$data/secrets.json')\" = 600 ] && grep -q local-key-b '$data/secrets.json'"
check "no key is written to the log" bash -c "! grep -q 'local-key-b\|team-key-a' '$vlog'"
stop_velto
start_velto service-second
check "after a restart the program uses B" wait_for 20 grep -qF "[Service] Using $b_url (your choice in Settings)" "$vlog"
# The program restores B's session itself, without the settings page.
wait_for 20 bash -c "[ -n \"\$(xdotool search --name '^InlinePreview\$' 2>/dev/null)\" ]"
check "after a restart the settings window is not made before it is asked for" \
  test -z "$(xdotool search --name '^Settings$' 2>/dev/null)"
transform_in_zenity "after a restart"
if [ "$failed" -gt 0 ]; then echo "--- program log"; tail -n 40 "$vlog"; fi
stop_velto
echo "$passed passed, $failed failed"
