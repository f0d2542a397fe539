# Shared by the program-level scripts of this folder (sourced, inside
# scripts/with-kwin, after tests/support/desktop_script.sh and kde_desktop.sh):
# the desktop entries KWin grants by (the typist's and the screenshots', and
# the program's own, as the package installs it: its absolute path, fake input
# asked for), zenity's field read through AT-SPI, the clipboard; the
# reference service with one account and the velto program in a home of its
# own (tests/support/program_session.sh), signed in from its settings window.
# The caller sets program, service, config (the build's generated
# configuration), typist and shots.
source "$(dirname "${BASH_SOURCE[0]}")/../support/program_session.sh"

atspi_text() { "$kde_python" "$kde_here/../wayland/atspi_text.py" "$@" 2>/dev/null; }
field_text() { atspi_text zenity; }
field_is() { [ "$(field_text)" = "$1" ]; }
clipboard_is() { [ "$(timeout 3 wl-paste --no-newline 2>/dev/null)" = "$1" ]; }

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
start_reference_service kde-user@example.com

# --- the program, in a home of its own --------------------------------------------
# Its settings and tokens only: KWin reads the entries from the run's home.
settings replace
start_velto velto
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
