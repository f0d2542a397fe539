# Shared by the program-level scripts of this folder (sourced, inside
# scripts/with-gnome, after tests/support/desktop_script.sh and
# gnome_session.sh): the clipboard, the program's log; the reference service
# on the build's address with one account, and the velto program started in a
# home of its own and signed in from its settings window. The caller sets
# program, service, config (the build's generated configuration) and here.

clipboard_is() { [ "$(timeout 3 xclip -o -selection clipboard 2>/dev/null)" = "$1" ]; }
log_has() { grep -qF -- "$2" "$1"; }
count_in_log() { grep -cF -- "$1" "$vlog"; }
state_count() { count_in_log "[InlineMode] State: LOADING → PREVIEW"; }
idle_count() { grep -cE '\[InlineMode\] State: (LOADING|PREVIEW) → IDLE' "$vlog"; }
more_than() { (( $("$1") > $2 )); }
keys() { python3 "$here/gnome_keys.py" "$@"; }

# --- the reference service, one account -----------------------------------------
read -r service_url api_key < <(python3 -c 'import json, sys
c = json.load(open(sys.argv[1]))
print(c["serviceBaseUrl"].rstrip("/"), c["serviceApiKey"])' "$config")
port=$(sed -E 's#.*:([0-9]+)$#\1#' <<<"$service_url")
VELTO_SERVICE_API_KEY="$api_key" VELTO_SERVICE_JWT_SECRET="$(head -c 33 /dev/urandom | base64)" "$service" \
  --port "$port" --data-dir "$tmp/service" --engine echo --auto-confirm >"$tmp/service.log" 2>&1 &
pids+=("$!")
check "the reference service answers on $service_url" wait_for 15 curl -s -o /dev/null --max-time 1 "$service_url/health"
email="gnome-user@example.com"; password="a-good-password"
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
# At start the program asks the desktop's remote control for the keyboard:
# its dialog is answered as a person would (through accessibility).
# The caller may set portal_answer=deny.
if [ "${portal_answer:-allow}" = allow ]; then
  python3 "$here/portal_dialog.py" allow 30 >"$tmp/dialog.out" 2>&1
  check "the program asks for the keyboard in the desktop's remote control dialog, answered Share" \
    grep -q "Share pressed" "$tmp/dialog.out"
  typing_allowed() { log_has "$vlog" "[Keyboard] The desktop lets Velto type into native Wayland applications"; }
  check "the program hears that it may type into native applications" wait_for 10 typing_allowed
else
  python3 "$here/portal_dialog.py" deny 30 >"$tmp/dialog.out" 2>&1
  check "the program asks for the keyboard in the desktop's remote control dialog, answered Cancel" \
    grep -q "Cancel pressed" "$tmp/dialog.out"
  typing_refused() { log_has "$vlog" "[Keyboard] Velto cannot type into native Wayland applications: you declined"; }
  check "the program says it cannot type into native applications, and why" wait_for 10 typing_refused
fi
check "the program starts and answers on its instance channel" \
  wait_for 30 bash -c "'$program' --settings 2>/dev/null"
check "velto --settings shows the settings window, focused" wait_for 20 focused_title_is Settings
sleep 2  # the settings page restores the (absent) session
# The page's sign-in form: past "Continue with Google" to the e-mail field.
keys -k Tab -k Tab "$email" -k Tab "$password" -k Return
check "the settings window signs in on the service" wait_for 20 signed_in
sleep 2
keys -k Escape
check "Escape hides the settings window" wait_for 10 no_window_titled Settings
