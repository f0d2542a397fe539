# Shared by the scripts that drive the headless KWin of scripts/with-kwin
# (sourced, after tests/support/desktop_script.sh): KWin's windows as its
# scripts see them (kwin_windows.py), typing through KWin's fake input
# (fake_input_probe), screenshots (kwin_screenshot.py), and the desktop
# entries by which KWin grants a program its restricted interfaces.
# The caller sets typist (the path of fake_input_probe).
kde_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
kde_python=$(command -v python3)
kde_entries="$HOME/.local/share/applications"
# KWin matches an entry's Exec against the executable behind the calling
# process, and the system's own entry for the interpreter names it too (the
# first match counts): the screenshots are taken by a copy of it, which no
# other entry names.
kde_shooter="$tmp/bin/python3-screenshots"
mkdir -p "$tmp/bin"
cp "$(readlink -f "$kde_python")" "$kde_shooter"

# --- KWin's windows -----------------------------------------------------------------
windows() { "$kde_python" "$kde_here/kwin_windows.py" list; }  # CLASS ACTIVE KIND PID X Y W H CAPTION
caption_of_line() { awk '{ $1 = $2 = $3 = $4 = $5 = $6 = $7 = $8 = ""; sub(/^ +/, ""); print }'; }
active_title() { "$kde_python" "$kde_here/kwin_windows.py" active 2>/dev/null | caption_of_line; }
active_title_is() { [ "$(active_title)" = "$1" ]; }
window_line() {  # window_line TITLE: its line, nothing when there is none
  windows 2>/dev/null | awk -v t="$1" '{ line = $0; $1 = $2 = $3 = $4 = $5 = $6 = $7 = $8 = ""; sub(/^ +/, "");
    if ($0 == t) { print line; exit } }'
}
window_rect() { window_line "$1" | awk '{ print $5, $6, $7, $8 }'; }  # window_rect TITLE: "X Y W H"
window_kind_is() { [ "$(window_line "$1" | awk '{ print $3 }')" = "$2" ]; }  # wayland | x11
activate_title() { "$kde_python" "$kde_here/kwin_windows.py" activate "$1"; }
no_window_titled() { [ -z "$(window_line "$1")" ]; }

# --- typing through fake input -------------------------------------------------------
type_text() { "$typist" type "$1"; }
press() { "$typist" key "$@"; }

# --- screenshots -----------------------------------------------------------------------
screenshot() { "$kde_shooter" "$kde_here/kwin_screenshot.py" "$@"; }  # screenshot OUT.ppm [X Y W H]
colours_at() { "$kde_shooter" "$kde_here/kwin_screenshot.py" --colours "$@"; }  # colours_at X,Y...

# --- desktop entries -------------------------------------------------------------------
# grant NAME EXEC KEY=VALUE...: a hidden desktop entry naming EXEC, with the
# keys KWin reads (X-KDE-Wayland-Interfaces, X-KDE-DBUS-Restricted-Interfaces).
grant() {
  local name="$1" exec="$2" line
  shift 2
  mkdir -p "$kde_entries"
  {
    printf '[Desktop Entry]\nType=Application\nName=%s\nExec=%s\nNoDisplay=true\n' "$name" "$exec"
    for line in "$@"; do printf '%s\n' "$line"; done
  } >"$kde_entries/$name.desktop.part" && mv "$kde_entries/$name.desktop.part" "$kde_entries/$name.desktop"
}
# The entries every check needs: the typist's fake input, the screenshots.
grant_test_tools() {
  grant velto-test-typist "$typist" X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input
  grant velto-test-screenshots "$kde_shooter" X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2
}
typist_granted() { "$typist" globals 2>/dev/null | grep -q '^org_kde_kwin_fake_input '; }
# KWin reads the entries from its service cache (KSycoca), which rebuilds
# when a folder of entries changed after the cache's time, to the second: an
# entry written in the second the cache was built is not seen until the
# folder changes again. Waits (at most SECONDS) until the typist is granted,
# marking the folder changed each second; the entries written before it are
# then in the cache too.
wait_for_grants() {  # wait_for_grants SECONDS
  local k
  for ((k = 0; k < $1 * 10; k++)); do
    typist_granted && return 0
    ((k % 10 == 9)) && touch "$kde_entries"
    sleep 0.1
  done
  return 1
}
