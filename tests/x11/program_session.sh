# Shared by the program-level scripts of this folder (sourced): the reference
# service and the program's home (tests/support/program_session.sh), the
# runtime files in that home too, signing in from the settings window, and
# zenity dialogs to type into. The caller sets program, service, root, tmp and
# the pids array, and defines check, wait_for, window_id and mapped (as
# tests/support/desktop_script.sh does).

# The build's configuration, beside the program (build/src/platform/linux/velto).
config="$(dirname "$program")/../../../generated/velto-config.json"
[ -f "$config" ] || config="$root/config/velto.json"
source "$(dirname "${BASH_SOURCE[0]}")/../support/program_session.sh"
# On X11 the runtime folder is the program's own too (its instance channel).
export XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

unmapped() { ! mapped "$1"; }
clipboard() { timeout 3 xclip -selection clipboard -o 2>/dev/null; }
set_clipboard() {
  printf '%s' "$1" | xclip -selection clipboard -i >/dev/null 2>&1
  wait_for 5 bash -c "[ \"\$(timeout 2 xclip -selection clipboard -o 2>/dev/null)\" = '$1' ]"
}
pixel() { import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}' | head -n 1; }
clipboard_is() { [ "$(clipboard)" = "$1" ]; }
geometry() {  # geometry WINDOW-ID: "X Y WIDTH HEIGHT" in root coordinates
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /^ *Width/{w=$NF} /^ *Height/{h=$NF} END{print x, y, w, h}'
}

# The reference service, its echo engine streaming in small pieces as the
# development configuration has it, and one account.
start_service() { start_reference_service inline-user@example.com --config "$root/service/config/development.json"; }

history_file="$XDG_DATA_HOME/com.tryvelto.velto/history.json"
# history_holds APP ORIGINAL ANSWER MODE: the history file, its owner's alone,
# holds exactly that one entry, accepted within the last minute.
history_holds() {
  python3 - "$history_file" "$@" <<'PY'
import json, os, stat, sys, time
path, app, original, answer, mode = sys.argv[1:]
entries = json.load(open(path))["entries"]
print("  history:", json.dumps(entries, ensure_ascii=False), "mode", oct(stat.S_IMODE(os.stat(path).st_mode)))
assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
assert len(entries) == 1
e = entries[0]
assert (e["app"], e["original"], e["answer"], e["mode"]) == (app, original, answer, mode)
assert 0 <= time.time() * 1000 - e["time"] < 60000
PY
}

# Signs the running program in from its settings window (Control+Semicolon,
# then the e-mail form), and hides the window again.
sign_in() {
  check "the program starts and makes its settings window" wait_for 20 bash -c "[ -n \"\$(xdotool search --name '^Settings\$' 2>/dev/null)\" ]"
  sleep 2  # the hidden settings page restores the (absent) session
  xdotool key ctrl+semicolon
  check "Control+Semicolon shows the settings window" wait_for 10 mapped "Settings"
  sleep 1.5
  xdotool key Tab Tab  # past "Continue with Google" to the e-mail field
  xdotool type --delay 15 "$email"
  xdotool key Tab
  xdotool type --delay 15 "$password"
  xdotool key Return
  check "the settings window signs in on the service" wait_for 15 signed_in
  sleep 2
  [ -n "${shots:-}" ] && import -window root "$shots/inline-signed-in.png" 2>/dev/null
  xdotool key Escape
  check "Escape hides the settings window" wait_for 10 unmapped "Settings"
}

# A zenity dialog to type into, focused. Sets app (its window) and zpid.
open_dialog() {  # open_dialog TITLE ZENITY-ARGS...
  local title="$1"; shift
  zenity "$@" --title "$title" >/dev/null 2>&1 &
  zpid=$!
  pids+=("$zpid")
  wait_for 15 bash -c "[ -n \"\$(xdotool search --name '^$title\$' 2>/dev/null)\" ]"
  app=$(window_id "$title")
  xdotool windowactivate --sync "$app" 2>/dev/null
  sleep 0.5
}
# One xdotool for both taps: on a busy machine starting a second one can take
# longer than the double-tap window.
double_tap() { xdotool key alt sleep 0.15 key alt; }
