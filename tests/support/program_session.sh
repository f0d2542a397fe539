# Shared by the program-level scripts of every desktop (sourced by each
# folder's program_session.sh, after tests/support/desktop_script.sh): the
# reference service on the build's address, accounts confirmed at once, with
# one account made; the velto program's settings, data and cache in a home of
# its own; the program started with its log, and what its log and the
# service's sign-ins say. The caller sets program, service and config (the
# build's generated configuration; X11's scripts find it beside the program).

log_has() { grep -qF -- "$2" "$1"; }  # log_has LOG TEXT
count_in_log() { grep -cF -- "$1" "$vlog"; }
state_count() { count_in_log "[InlineMode] State: LOADING → PREVIEW"; }
idle_count() { grep -cE '\[InlineMode\] State: (LOADING|PREVIEW) → IDLE' "$vlog"; }
more_than() { (( $("$1") > $2 )); }  # more_than COUNTING-FUNCTION N
last_anchor() { grep -F "[InlineMode] Panel anchor:" "$vlog" | tail -n 1; }  # where the last panel was placed
anchor_xy() { sed -E 's/.*pos=\(([-0-9.]+), ([-0-9.]+)\).*/\1 \2/' <<<"$(last_anchor)"; }  # "X Y" of its anchor

# start_reference_service EMAIL [VELTO-SERVICE-ARGS...]: the reference service on the
# address the build was made for, with the echo engine, and EMAIL's account.
# Sets service_url, api_key, port, service_pid, email and password; returns 1
# when this run's own service does not answer (another may hold the port).
start_reference_service() {
  email="$1"; password="a-good-password"
  shift
  read -r service_url api_key < <(python3 -c 'import json, sys
c = json.load(open(sys.argv[1]))
print(c["serviceBaseUrl"].rstrip("/"), c["serviceApiKey"])' "$config")
  port=$(sed -E 's#.*:([0-9]+)$#\1#' <<<"$service_url")
  # A signing secret of the run's own, never a known one.
  VELTO_SERVICE_API_KEY="$api_key" VELTO_SERVICE_JWT_SECRET="$(head -c 33 /dev/urandom | base64)" "$service" "$@" \
    --port "$port" --data-dir "$tmp/service" --engine echo --auto-confirm >"$tmp/service.log" 2>&1 &
  service_pid=$!
  pids+=("$service_pid")
  # Ours, not another run's that holds the build's port (ours then ends at once).
  ours_answers() { curl -s -o /dev/null --max-time 1 "$service_url/health" && sleep 0.2 && kill -0 "$service_pid" 2>/dev/null; }
  check "the reference service answers on $service_url (this run's own)" wait_for 15 ours_answers
  if ! kill -0 "$service_pid" 2>/dev/null; then
    sed 's/^/  service: /' "$tmp/service.log" | tail -n 3
    return 1
  fi
  local signup
  signup=$(curl -s --max-time 5 -H "apikey: $api_key" -H 'Content-Type: application/json' \
    -d "{\"email\":\"$email\",\"password\":\"$password\"}" "$service_url/auth/v1/signup")
  check "an account is made on the service" grep -q '"access_token"' <<<"$signup"
}

sessions() {  # sign-ins the service has recorded
  python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("select count(*) from sessions").fetchone()[0])' \
    "$tmp/service/velto-service.db" 2>/dev/null
}
signed_in() { (( $(sessions || echo 0) >= 2 )); }  # the sign-up's session, then the page's

# The program's settings, data and cache in a home of its own.
export XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
mkdir -p "$XDG_DATA_HOME/com.tryvelto.velto" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
settings() {  # settings OUTPUT-MODE [history]: onboarding done, translate to English, the history kept if asked
  local history=false
  [ "${2:-}" = history ] && history=true
  printf '{"target_language":"en","output_mode":"%s","action_mode":"translate","rewrite_style":"professional","onboarding_complete":true,"history_enabled":%s}\n' \
    "$1" "$history" >"$XDG_DATA_HOME/com.tryvelto.velto/settings.json"
}
start_velto() {  # start_velto LOGNAME: its log $tmp/LOGNAME.log (vlog); sets vpid
  vlog="$tmp/$1.log"
  "$program" >"$vlog" 2>&1 &
  vpid=$!
  pids+=("$vpid")
}
stop_velto() { kill "$vpid" 2>/dev/null; wait "$vpid" 2>/dev/null; }
