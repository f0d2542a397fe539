# Shared by the program-level scripts of this folder (sourced, inside
# scripts/with-sway): sway's views, zenity's field read through AT-SPI, the
# clipboard; the reference service with one account and the velto program in
# a home of its own (tests/support/program_session.sh), signed in from its
# settings window. The caller sets program, service, config (the build's
# generated configuration) and shots, and sources
# tests/support/desktop_script.sh first.
source "$(dirname "${BASH_SOURCE[0]}")/../support/program_session.sh"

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

# A zenity entry, focused, its field on the accessibility bus. Sets zpid.
open_zenity() {  # open_zenity TITLE
  GDK_BACKEND=wayland zenity --entry --title="$1" --text="Type here" >/dev/null 2>&1 &
  zpid=$!
  pids+=("$zpid")
  wait_for 20 focused_title_is "$1" && wait_for 10 field_is ""
}

# --- the reference service, one account -----------------------------------------
start_reference_service wayland-user@example.com

# --- the program, in a home of its own --------------------------------------------
settings replace
start_velto velto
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
