# Shared by the program-level scripts of this folder (sourced, inside
# scripts/with-kwin, after tests/support/desktop_script.sh and kde_desktop.sh):
# the desktop entries KWin grants by (the typist's and the screenshots', and
# the program's own, as the package installs it: its absolute path, fake input
# asked for), zenity's field read through AT-SPI, the clipboard, the program's
# log; the reference service on the build's address with one account, and the
# velto program started in a home of its own and signed in from its settings
# window. The caller sets program, service, config (the build's generated
# configuration), typist and shots.

atspi_text() { "$kde_python" "$kde_here/../wayland/atspi_text.py" "$@" 2>/dev/null; }
field_text() { atspi_text zenity; }
field_is() { [ "$(field_text)" = "$1" ]; }
clipboard_is() { [ "$(timeout 3 wl-paste --no-newline 2>/dev/null)" = "$1" ]; }
log_has() { grep -qF -- "$2" "$1"; }
count_in_log() { grep -cF -- "$1" "$vlog"; }
state_count() { count_in_log "[InlineMode] State: LOADING → PREVIEW"; }
idle_count() { grep -cE '\[InlineMode\] State: (LOADING|PREVIEW) → IDLE' "$vlog"; }
more_than() { (( $("$1") > $2 )); }

# A zenity entry, active, its field on the accessibility bus. Sets zpid.
open_zenity() {  # open_zenity TITLE
  GDK_BACKEND=wayland zenity --entry --title="$1" --text="Type here" >/dev/null 2>&1 &
  zpid=$!
  pids+=("$zpid")
  wait_for 20 active_title_is "$1" && wait_for 10 field_is ""
}

# --- what KWin grants, by desktop entries ---------------------------------------
grant_test_tools
# The program's entry as the package installs it, naming this build's program.
grant com.tryvelto.velto "$program %u" X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input
check "KWin grants the typist (and the entries written with it) its fake input" wait_for_grants 10

# --- the reference service, one account -----------------------------------------
read -r service_url api_key < <("$kde_python" -c 'import json, sys
c = json.load(open(sys.argv[1]))
print(c["serviceBaseUrl"].rstrip("/"), c["serviceApiKey"])' "$config")
port=$(sed -E 's#.*:([0-9]+)$#\1#' <<<"$service_url")
VELTO_SERVICE_API_KEY="$api_key" VELTO_SERVICE_JWT_SECRET="$(head -c 33 /dev/urandom | base64)" "$service" \
  --port "$port" --data-dir "$tmp/service" --engine echo --auto-confirm >"$tmp/service.log" 2>&1 &
service_pid=$!
pids+=("$service_pid")
# Ours, not another run's that holds the build's port (ours then ends at once).
ours_answers() { curl -s -o /dev/null --max-time 1 "$service_url/health" && sleep 0.2 && kill -0 "$service_pid" 2>/dev/null; }
check "the reference service answers on $service_url (this run's own)" wait_for 15 ours_answers
kill -0 "$service_pid" 2>/dev/null || sed 's/^/  service: /' "$tmp/service.log" | tail -n 3
email="kde-user@example.com"; password="a-good-password"
signup=$(curl -s --max-time 5 -H "apikey: $api_key" -H 'Content-Type: application/json' \
  -d "{\"email\":\"$email\",\"password\":\"$password\"}" "$service_url/auth/v1/signup")
check "an account is made on the service" grep -q '"access_token"' <<<"$signup"
sessions() {
  "$kde_python" -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("select count(*) from sessions").fetchone()[0])' \
    "$tmp/service/velto-service.db" 2>/dev/null
}
signed_in() { (( $(sessions || echo 0) >= 2 )); }  # the sign-up's session, then the page's

# --- the program, in a home of its own --------------------------------------------
# Its settings and tokens only: KWin reads the entries from the run's home.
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
kde_desktop() {
  grep -qF "[shell] Wayland session: a native Wayland client, the panels as layer surfaces" "$vlog" \
    && grep -qF "[session] KDE Plasma: keystrokes through KWin's fake input" "$vlog"
}
check "the program runs as a native Wayland client on KDE Plasma's desktop" wait_for 10 kde_desktop
# KWin granted its fake input and its scripting answered: nothing but the
# double tap is missing (the desktop's shortcut starts the flows).
nothing_else_missing() {
  ! grep -E "Velto cannot type|focused window is unknown|clipboard cannot be read|\[Keyboard\]|\[Windows\]" "$vlog"
}
check "the program lacks nothing on KDE but the double tap (keystrokes, windows, clipboard)" nothing_else_missing
check "velto --settings shows the settings window, active" wait_for 20 active_title_is Settings
sleep 2  # the settings page restores the (absent) session
# The page's sign-in form: past "Continue with Google" to the e-mail field.
press Tab Tab
type_text "$email"
press Tab
type_text "$password"
press Return
check "the settings window signs in on the service" wait_for 20 signed_in
sleep 2
[ -n "$shots" ] && screenshot "$shots/kde-signed-in.ppm"
press Escape
check "Escape hides the settings window" wait_for 10 no_window_titled Settings
