#!/usr/bin/env bash
# Nothing private in the logs: the velto program and the reference service
# run whole flows with marked strings, on the private desktop of
# scripts/with-desktop, and afterwards no line of the program's output, the
# service's output or any log file under their homes holds one of them.
# The flows: a sign-up confirmed through its mailed link, a sign-in with the
# password from the settings window, an inline replace of a typed line,
# logging out and signing in with Google (the service's stand-in page, filled
# in by a browser of the test's own), a sign-in link handed to the running
# program by a later start, and after a restart that restores the session a
# rewrite with an instruction of the user's. The marked strings: the typed
# text, the answer, the instruction, the password, the access and refresh
# tokens, the confirmation link's token, the PKCE code, challenge and verifier, a deep
# link's code, and the API key; besides, no access token at all (the shape of
# a signed token) and none of the sign-in requests' secret field names.
# Usage: program_private_logs_test.sh PATH/TO/velto PATH/TO/velto-service
# Ends with "N passed, N failed".
set -uo pipefail
program="$1"
service="$2"
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$here/../support/desktop_script.sh"
source "$here/program_session.sh"
export VELTO_SYSTEM_CONFIG="$tmp/no-system-file.json"
probe() { /usr/bin/python3 -W ignore "$root/tests/package/atspi_probe.py" "$@"; }
on_settings() { probe "$1" velto Settings "${@:2}"; }

# Each run's own marks, so nothing of an earlier run can be found by chance.
mark=$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
text_mark="hola MARKTEXT$mark"
password_mark="pw-MARKPASS$mark"
instruction_mark="Keep it short MARKINSTR$mark"
code_mark="MARKLINK$mark"
email="private-$mark@example.com"

# --- the service, sign-ups confirmed by mail ------------------------------------
config="$(dirname "$program")/../../../generated/velto-config.json"
[ -f "$config" ] || config="$root/config/velto.json"
read -r service_url api_key < <(python3 -c 'import json, sys
c = json.load(open(sys.argv[1]))
print(c["serviceBaseUrl"].rstrip("/"), c["serviceApiKey"])' "$config")
port=$(sed -E 's#.*:([0-9]+)$#\1#' <<<"$service_url")
if curl -s -o /dev/null --max-time 1 "$service_url/health"; then
  echo "FAIL something already answers on $service_url; this needs that port to itself"
  echo "0 passed, 1 failed"; exit 0
fi
# One piece per answer: a line that logged a streamed piece would hold the whole mark.
printf '{"echo": {"piece_size": 1000}}\n' >"$tmp/service-extra.json"
VELTO_SERVICE_API_KEY="$api_key" "$service" --config "$root/service/config/development.json" \
  --config "$tmp/service-extra.json" --port "$port" --data-dir "$tmp/service" --engine echo \
  >"$tmp/service.out" 2>"$tmp/service.err" &
pids+=("$!")
check "the reference service answers on $service_url" wait_for 10 curl -s -o /dev/null --max-time 1 "$service_url/health"
auth() {  # auth PATH JSON: a request to the sign-in API; prints the answer
  curl -s --max-time 10 -H "apikey: $api_key" -H 'Content-Type: application/json' -d "$2" "$service_url/auth/v1/$1"
}
signup=$(auth signup "{\"email\":\"$email\",\"password\":\"$password_mark\"}")
check "a sign-up is answered without a session (it waits for its confirmation)" \
  bash -c "grep -q '\"id\"' <<<'$signup' && ! grep -q access_token <<<'$signup'"
link=$(grep -rhoE 'https?://[^ ]*/auth/v1/verify[^ ]*' "$tmp/service/outbox" 2>/dev/null | head -n 1)
link_token=$(sed -nE 's/.*[?&]token=([^&]*).*/\1/p' <<<"$link")
check "the confirmation mail carries its link" test -n "$link_token"
check "the link confirms the account" bash -c "curl -s --max-time 5 '$link' | grep -q 'is confirmed'"
grant=$(auth "token?grant_type=password" "{\"email\":\"$email\",\"password\":\"$password_mark\"}")
read -r access_token refresh_token < <(python3 -c 'import json, sys
a = json.loads(sys.argv[1]); print(a.get("access_token", ""), a.get("refresh_token", ""))' "$grant" 2>/dev/null)
check "a password grant gives tokens" test -n "${refresh_token:-}"
refreshed=$(auth "token?grant_type=refresh_token" "{\"refresh_token\":\"$refresh_token\"}")
check "  ... and the refresh token works" grep -q access_token <<<"$refreshed"

sessions() {
  python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("select count(*) from sessions").fetchone()[0])' \
    "$tmp/service/velto-service.db" 2>/dev/null || echo 0
}
sessions_at_least() { (( $(sessions) >= $1 )); }

# --- the browser: the test's own, the default for web addresses ------------------
browser_record="$tmp/browser.txt"
cat >"$tmp/test-browser" <<EOF
#!/bin/sh
exec /usr/bin/python3 "$here/tools/test_browser.py" "\$1" "$email" "$password_mark" "$browser_record" >>"$tmp/browser.out" 2>&1
EOF
chmod +x "$tmp/test-browser"
mkdir -p "$XDG_DATA_HOME/applications"
printf '[Desktop Entry]\nType=Application\nName=Test browser\nExec=%s %%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n' \
  "$tmp/test-browser" >"$XDG_DATA_HOME/applications/velto-test-browser.desktop"
printf '[Default Applications]\nx-scheme-handler/http=velto-test-browser.desktop\nx-scheme-handler/https=velto-test-browser.desktop\n' \
  >"$XDG_CONFIG_HOME/mimeapps.list"

# --- sign-in with the password, then an inline replace ---------------------------
settings replace
start_velto private-first
check "the program starts and makes its settings window" \
  wait_for 20 bash -c "[ -n \"\$(xdotool search --name '^Settings\$' 2>/dev/null)\" ]"
sleep 2
xdotool key ctrl+semicolon
check "Control+Semicolon shows the settings window" wait_for 10 mapped "Settings"
check "  ... with the sign-in form" wait_for 10 on_settings has "Continue with Google"
before=$(sessions)
on_settings focus Email && xdotool type --delay 10 "$email"
on_settings focus Password && xdotool type --delay 10 "$password_mark"
xdotool key Return
check "the settings window signs in with the password" wait_for 15 sessions_at_least $((before + 1))
sleep 2
xdotool key Escape
check "Escape hides the settings window" wait_for 10 unmapped "Settings"

answered() { (( $(grep -cE 'Translation (pasted successfully|written through accessibility)' "$vlog") >= $1 )); }
transform_line() {  # transform_line NAME ANSWERS-BEFORE EXPECTED: the marked line typed in zenity and transformed
  open_dialog "Velto entry" --entry
  xdotool type --delay 20 "$text_mark"
  double_tap
  check "$1: a double tap of Alt shows the panel" wait_for 10 mapped InlinePreview
  sleep 1.5
  xdotool key Return
  check "$1: Return writes the answer" wait_for 10 answered $(($2 + 1))
  sleep 0.5
  xdotool key ctrl+a ctrl+c; sleep 0.3
  local field; field=$(clipboard); kill "$zpid" 2>/dev/null
  echo "  entry: $field"
  check "$1: the field holds the answer" test "$field" = "$3"
}
transform_line "replace" 0 "[en] $text_mark"

# --- log out, then Google through the service's stand-in page ---------------------
xdotool key ctrl+semicolon
wait_for 10 mapped "Settings"
on_settings press "Log Out"
check "Log Out brings the sign-in form back" wait_for 10 on_settings has "Continue with Google"
before=$(sessions)
on_settings press "Continue with Google"
check "Continue with Google opens the browser, which comes back to the program" \
  wait_for 20 grep -qs '^callback 200$' "$browser_record"
check "  ... and the page exchanges the code for a session" wait_for 15 sessions_at_least $((before + 1))
pkce_code=$(sed -n 's/^code //p' "$browser_record" | head -n 1)
pkce_challenge=$(sed -n 's/^challenge //p' "$browser_record" | head -n 1)
check "  ... with a code the test can look for" test -n "$pkce_code"
xdotool key Escape
wait_for 10 unmapped "Settings"

# A sign-in link a later start hands over (the desktop's handler of the scheme).
"$program" "com.tryvelto.velto://callback?code=$code_mark" >>"$tmp/later-start.log" 2>&1
check "a later start hands its link to the running program" wait_for 5 grep -qF "[deep-link] com.tryvelto.velto://callback" "$vlog"
stop_velto

# --- a restart: the session restored; a rewrite with the user's instruction -------
printf '{"target_language":"en","output_mode":"replace","action_mode":"rewrite","rewrite_style":"casual","onboarding_complete":true,"instructions":[{"name":"Marked","text":"%s"}],"default_instruction":"Marked"}\n' \
  "$instruction_mark" >"$XDG_DATA_HOME/com.tryvelto.velto/settings.json"
start_velto private-second
wait_for 20 bash -c "[ -n \"\$(xdotool search --name '^Settings\$' 2>/dev/null)\" ]"
sleep 4  # the settings page restores the session and hands the token over
transform_line "rewrite" 0 "[casual] {$instruction_mark} $text_mark"
check "the program ran the flows without a crash" kill -0 "$vpid"
stop_velto
kill "${pids[0]}" 2>/dev/null; wait "${pids[0]}" 2>/dev/null  # the service, so its output is whole

# --- the logs ----------------------------------------------------------------------
logs=("$tmp/private-first.log" "$tmp/private-second.log" "$tmp/later-start.log" "$tmp/service.out" "$tmp/service.err")
# Any log file either of them wrote in its homes.
while IFS= read -r -d '' file; do logs+=("$file"); done < <(find "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" \
  "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$tmp/service" -type f \( -iname '*.log' -o -iname '*.log.*' \) -print0 2>/dev/null)
echo "  logs read: ${logs[*]##*/}"
absent() {  # absent WHAT STRING: no log line holds STRING (the lines that do are shown)
  [ -n "$2" ] || { echo "  $1: nothing to look for"; return 1; }
  local hits; hits=$(grep -nF -- "$2" "${logs[@]}" 2>/dev/null)
  [ -z "$hits" ] && return 0
  echo "  $1 found:"; sed 's/^/    /' <<<"$hits" | cut -c1-300
  return 1
}
for what in "typed text:$text_mark" "answer:[en] $text_mark" "rewritten answer:{$instruction_mark} $text_mark" \
  "instruction:$instruction_mark" "password:$password_mark" "access token:$access_token" \
  "refresh token:$refresh_token" "confirmation token:$link_token" "PKCE code:$pkce_code" \
  "PKCE challenge:$pkce_challenge" "deep link's code:$code_mark" "API key:$api_key"; do
  check "no log holds the ${what%%:*}" absent "${what%%:*}" "${what#*:}"
done
# The verifier never leaves the program's page but to the service: a word
# of the logs is it when its SHA-256 (base64url) is the challenge.
no_verifier() {
  [ -n "$pkce_challenge" ] || { echo "  no challenge to check the words against"; return 1; }
  python3 - "$pkce_challenge" "${logs[@]}" <<'PY'
import base64, hashlib, re, sys
challenge, found = sys.argv[1], []
for path in sys.argv[2:]:
    try:
        text = open(path, errors='replace').read()
    except OSError:
        continue
    for word in set(re.findall(r'[A-Za-z0-9._~-]{43,128}', text)):
        digest = base64.urlsafe_b64encode(hashlib.sha256(word.encode()).digest()).rstrip(b'=').decode()
        if digest == challenge:
            found.append(f'{path}: {word}')
print('\n'.join(f'  the verifier found: {f}' for f in found))
sys.exit(1 if found else 0)
PY
}
check "no log holds the PKCE verifier" no_verifier
no_lines() {  # no_lines WHAT PATTERN: no log line matches the extended regular expression
  local hits; hits=$(grep -nE -- "$2" "${logs[@]}" 2>/dev/null)
  [ -z "$hits" ] && return 0
  echo "  $1 found:"; sed 's/^/    /' <<<"$hits" | cut -c1-300
  return 1
}
check "no log holds any signed token" no_lines "a signed token" 'eyJ[A-Za-z0-9_-]{8,}\.eyJ[A-Za-z0-9_-]{8,}'
check "no log holds a sign-in request's secret fields" no_lines "a secret field" \
  'code_verifier|auth_code|refresh_token|"password"|access_token'
if [ "$failed" -gt 0 ]; then
  echo "--- program log (first run)"; tail -n 60 "$tmp/private-first.log"
  echo "--- service log"; tail -n 30 "$tmp/service.out"; tail -n 30 "$tmp/service.err"
  echo "--- browser"; cat "$browser_record" "$tmp/browser.out" 2>/dev/null
fi
echo "$passed passed, $failed failed"
