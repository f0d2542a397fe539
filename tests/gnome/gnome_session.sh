# Shared by the scripts of this folder (sourced, inside scripts/with-gnome,
# after tests/support/desktop_script.sh): the shell's windows, fields and
# terminals read through AT-SPI, Velto's extension. The caller sets here.

# One line per window (tests/gnome/shell_windows.py):
# ID PID CLIENT FOCUSED X Y W H BX BY BW BH WM_CLASS TITLE
windows() { python3 "$here/shell_windows.py"; }
title_of_line() { awk '{ for (i = 1; i <= 13; i++) $i = ""; sub(/^ +/, ""); print }'; }
focused_title_is() { [ "$(windows | awk '$4 == "focused"' | title_of_line)" = "$1" ]; }
no_window_titled() { ! windows | title_of_line | grep -qxF -- "$1"; }
window_line() { windows | awk -v t="$1" '{ line = $0; for (i = 1; i <= 13; i++) $i = ""; sub(/^ +/, ""); if ($0 == t) { print line; exit } }'; }
field_text() { python3 "$here/atspi_field.py" "$1" 2>/dev/null; }
field_is() { [ "$(field_text "$1")" = "$2" ]; }

# A zenity entry through the given backend (wayland or x11), focused. Sets zpid.
open_entry() {  # open_entry wayland|x11 TITLE
  GDK_BACKEND="$1" zenity --entry --title="$2" --text="Type here" >/dev/null 2>&1 &
  zpid=$!
  pids+=("$zpid")
  wait_for 20 focused_title_is "$2" && wait_for 10 field_is "$2" ""
}

# A call to Velto's GNOME Shell extension (packaging/gnome-shell).
extension() {  # extension METHOD [ARGS...]
  local method="$1"; shift
  gdbus call --session --dest com.tryvelto.velto.Windows --object-path /com/tryvelto/velto/Windows \
    --method "com.tryvelto.velto.Windows.$method" "$@" 2>&1
}
