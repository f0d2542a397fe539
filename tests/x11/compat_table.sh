#!/usr/bin/env bash
# The compatibility table: the whole inline flow through the velto program,
# signed in on the reference service, in real applications. For each
# application and each ending (replace, append, Escape) it opens the
# application fresh, types a line, double-taps Alt, waits for the preview and
# ends it, then checks what arrived in the text area, where the caret was left
# and that the user's clipboard is back. In xterm, which shows nothing to
# accessibility, one more cell checks that with nothing selected the panel
# says that nothing could be read. A cell passes when every one of its checks
# does (a failed cell is run once more, see run_cell).
#
# Usage (inside scripts/with-desktop; scripts/compat-table runs it):
#   compat_table.sh PATH/TO/velto PATH/TO/velto-service TABLE.md [APPLICATION...]
# Applications: gedit geany featherpad chromium firefox writer lxterminal xterm zenity
# (all when none are named). Writes the outcome table to TABLE.md and ends
# with "N passed, N failed" (cells, and the set-up steps that failed).
set -uo pipefail
program="$1"
service="$2"
table="$3"
shift 3
all_apps=(gedit geany featherpad chromium firefox writer lxterminal xterm zenity)
apps=("$@")
((${#apps[@]})) || apps=("${all_apps[@]}")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$here/../support/desktop_script.sh"
source "$here/program_session.sh"

typed="Hola mundo"  # capitalised, so no word processor corrects it
answer="[en] $typed"
user_clipboard="user clipboard ✓"

# --- applications ---------------------------------------------------------------
# Each application has three steps: open_APP starts it fresh (own profile, in
# its own process group) and leaves the caret in an empty text area, setting
# app (its window) and apid; type_APP types the line the way a user would;
# read_APP prints what the text area holds now. close_app ends the group.
# Terminals run bash with a prompt of "$ ", a binding (Control+T) that writes
# the command line being edited to a file without running it, and a count of
# the prompts shown (a second prompt means a line was run).

apphome="$tmp/apps"
mkdir -p "$apphome"
cat >"$apphome/bashrc" <<EOF
PS1='\$ '
PROMPT_COMMAND='printf x >>"$apphome/prompts"'
[ -n "\${VELTO_SAY:-}" ] && printf '%s\\n' "\$VELTO_SAY"  # a line of output to select
bind 'set enable-bracketed-paste off'  # a pasted line feed runs the line, as in shells without it
bind -x '"\C-t": printf "%s" "\$READLINE_LINE" >"$apphome/line"'
EOF
cat >"$apphome/page.html" <<'EOF'
<!doctype html>
<html><head><meta charset="utf-8"><title>Velto compat page</title></head>
<body><textarea id="t" rows="10" cols="60" autofocus></textarea>
<script>document.getElementById('t').focus()</script></body></html>
EOF

# The first visible window of the process group or matching a name pattern.
visible_window() {  # visible_window xdotool-search-args...
  xdotool search --onlyvisible "$@" 2>/dev/null | head -n 1
}
# Starts a command in a process group of its own; sets apid.
launch() {
  setsid "$@" >"$apphome/app.log" 2>&1 &
  apid=$!
  pids+=("$apid")
}
# Waits for a visible window matching the search, focuses it; sets app.
focus_window() {  # focus_window SECONDS xdotool-search-args...
  local seconds="$1"; shift
  app=""
  wait_for "$seconds" bash -c "[ -n \"\$(xdotool search --onlyvisible $(printf '%q ' "$@") 2>/dev/null)\" ]" || return 1
  app=$(visible_window "$@")
  xdotool windowactivate --sync "$app" 2>/dev/null
  wait_for 5 bash -c "[ \"\$(xdotool getactivewindow 2>/dev/null)\" = '$app' ]"
}
close_app() {
  [ -n "${apid:-}" ] || return 0
  kill -- "-$apid" 2>/dev/null
  wait_for 10 bash -c "! kill -0 -- -$apid 2>/dev/null" || kill -KILL -- "-$apid" 2>/dev/null
  wait "$apid" 2>/dev/null
  apid=""
}
# The whole text of the focused text area, copied out (after the clipboard checks).
copy_all() { xdotool key ctrl+a; sleep 0.2; xdotool key ctrl+c; sleep 0.4; clipboard; }
type_line() { xdotool type --delay 40 "$typed"; }

open_zenity() {
  launch zenity --text-info --editable --title "Velto notes"
  focus_window 20 --name '^Velto notes$' && sleep 0.5
}
type_zenity() { type_line; }
read_zenity() { copy_all; }

open_gedit() {
  launch gedit --standalone "$apphome/notes-$RANDOM.txt"
  focus_window 30 --class '^gedit$' && sleep 1.5
}
type_gedit() { type_line; }
read_gedit() { copy_all; }

open_geany() {
  rm -rf "$apphome/geany"
  launch geany --new-instance --no-session --config "$apphome/geany" "$apphome/notes-$RANDOM.txt"
  focus_window 30 --class '^Geany$' && sleep 1.5
}
type_geany() { type_line; }
read_geany() { copy_all; }

# FeatherPad (Qt 5, its menu bar shown): a lone Alt gives the menu bar the
# keyboard, the next gives it back.
open_featherpad() {
  rm -rf "$apphome/featherpad"; mkdir -p "$apphome/featherpad"
  launch env XDG_CONFIG_HOME="$apphome/featherpad" featherpad --standalone "$apphome/notes-$RANDOM.txt"
  focus_window 30 --class '^[Ff]eather[Pp]ad$' && sleep 1.5
}
type_featherpad() { type_line; }
read_featherpad() { copy_all; }

open_chromium() {
  rm -rf "$apphome/chromium"
  launch chromium --user-data-dir="$apphome/chromium" --no-first-run --no-default-browser-check \
    --password-store=basic --no-sandbox --force-renderer-accessibility --disable-features=Translate \
    --new-window "file://$apphome/page.html"
  focus_window 60 --name 'Velto compat page' && sleep 2
}
type_chromium() { type_line; }
read_chromium() { copy_all; }

open_firefox() {
  rm -rf "$apphome/firefox"; mkdir -p "$apphome/firefox"
  cat >"$apphome/firefox/user.js" <<'EOF'
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("browser.aboutwelcome.enabled", false);
user_pref("app.update.enabled", false);
EOF
  launch firefox-esr --no-remote --new-instance --profile "$apphome/firefox" "file://$apphome/page.html"
  focus_window 60 --name 'Velto compat page' && sleep 2
}
type_firefox() { type_line; }
read_firefox() { copy_all; }

open_writer() {
  rm -rf "$apphome/libreoffice"
  launch soffice -env:UserInstallation="file://$apphome/libreoffice" --norestore --nologo --writer
  focus_window 90 --name 'Untitled 1 - LibreOffice Writer' && sleep 3
}
type_writer() { type_line; }
read_writer() { copy_all; }

# Terminals: bash with a prompt of "$ ". A terminal is read through its
# command line (Control+T writes it to a file).
terminal_shell=(bash --noprofile --rcfile "$apphome/bashrc" -i)
open_terminal_common() { rm -f "$apphome/prompts" "$apphome/line"; }
read_terminal() {
  rm -f "$apphome/line"
  xdotool key ctrl+t
  wait_for 5 test -f "$apphome/line"
  cat "$apphome/line" 2>/dev/null
}
# Prompts shown since the terminal started: 1 unless a line was run.
prompts() { local p; p=$(cat "$apphome/prompts" 2>/dev/null); echo "${#p}"; }

# lxterminal (VTE) shows its text to accessibility: the command line is read
# from there and replaced in place; an appended answer follows after a space.
open_lxterminal() {
  open_terminal_common
  launch lxterminal --no-remote --title "Velto terminal" --command "${terminal_shell[*]}"
  focus_window 30 --class '^Lxterminal$' && wait_for 10 test -f "$apphome/prompts" && sleep 0.5
}
type_lxterminal() { type_line; }
read_lxterminal() { read_terminal; }
want_lxterminal() { [ "$1" = append ] && echo "$typed $answer"; }

# xterm shows nothing to accessibility: the user selects the text (here a line
# the shell printed) and the answer goes in at the prompt, in either mode.
open_xterm() {
  open_terminal_common
  VELTO_SAY="$typed" launch xterm -title "Velto xterm" -geometry 80x24 -e "${terminal_shell[@]}"
  focus_window 30 --class '^XTerm$' && wait_for 10 test -f "$apphome/prompts" && sleep 0.5
}
type_xterm() {  # a triple click selects the first line of the screen
  xdotool mousemove --window "$app" 30 8 click --repeat 3 --delay 80 1
  sleep 0.3
}
read_xterm() { read_terminal; }
want_xterm() { if [ "$1" = escape ]; then echo ""; else echo "$answer"; fi; }  # Escape: the command line stays empty

is_terminal() { [ "$1" = xterm ] || [ "$1" = lxterminal ]; }
# What the text area holds after the flow: the application's own expectation
# where it has one (a want_APP that succeeds), else the common one.
want_text() {  # want_text APP MODE
  local own
  if declare -F "want_$1" >/dev/null && own=$("want_$1" "$2"); then echo "$own"; return; fi
  case "$2" in
    replace) echo "$answer" ;;
    append) printf '%s\n\n%s\n' "$typed" "$answer" ;;
    escape) echo "$typed" ;;
  esac
}

# --- cells ----------------------------------------------------------------------
declare -A outcome reason
cell_failed=""
expect() {  # expect WHAT COMMAND...: a check of the current cell; the first failure is its reason
  local what="$1"; shift
  if "$@"; then echo "  ok   ${what%%, not *}"; else echo "  FAIL $what"; [ -n "$cell_failed" ] || cell_failed="$what"; fi
}
pasted_count() { grep -cE 'Translation (pasted successfully|written through accessibility)' "$vlog"; }
panel_up() { mapped InlinePreview; }
# A text on one line, line feeds shown as ⏎, for the log and the table.
shown() { local t="${1//$'\n'/⏎}"; printf '“%s”' "$t"; }

# MODE is replace, append or escape; or unreadable, in a terminal that shows
# nothing to accessibility: a typed command line and no selection, where the
# panel must say that nothing could be read and Escape must leave the line.
run_cell_once() {  # run_cell_once APP MODE: sets cell_failed to the first failed check
  local a="$1" mode="$2" before
  cell_failed=""
  echo "== $a: $mode"
  if ! "open_$a"; then
    cell_failed="the application did not start or take the focus"
  else
    if [ "$mode" = unreadable ]; then type_line; else "type_$a"; fi
    sleep 0.5
    set_clipboard "$user_clipboard"
    before=$(pasted_count)
    double_tap
    expect "the preview panel shows" wait_for 10 panel_up
    expect "the application keeps the focus" test "$(xdotool getactivewindow 2>/dev/null)" = "$app"
    sleep 1.5  # the answer streams in
    if [ "$mode" = unreadable ]; then
      expect "the panel says that nothing could be read" log_has "$vlog" "[InlineMode] Nothing could be read"
    fi
    if [ "$mode" = escape ] || [ "$mode" = unreadable ]; then
      xdotool key Escape
      expect "Escape hides the panel" wait_for 10 unmapped InlinePreview
    else
      xdotool key Return
      expect "Return hides the panel" wait_for 10 unmapped InlinePreview
      expect "the answer is pasted" wait_for 10 bash -c "(( \$(grep -cE 'Translation (pasted successfully|written through accessibility)' '$vlog') > $before ))"
    fi
    sleep 1
    expect "the user's clipboard is back" wait_for 5 clipboard_is "$user_clipboard"
    # A full stop typed now shows where the caret was left: after the answer,
    # or where it was before the double tap.
    xdotool type --delay 40 "."
    sleep 0.3
    got=$("read_$a")
    local want
    if [ "$mode" = unreadable ]; then want="$typed"; else want=$(want_text "$a" "$mode"); fi
    want+="."
    echo "  text area: $(shown "$got")"
    expect "the text area holds $(shown "$got"), not $(shown "$want")" test "$got" = "$want"
    if is_terminal "$a"; then expect "no command line was run" test "$(prompts)" = 1; fi
  fi
  close_app
}

# A cell that fails is run once more: the desktop races real applications on
# a machine that may be busy. The table says when the second run passed.
run_cell() {  # run_cell APP MODE
  local a="$1" mode="$2" first
  run_cell_once "$a" "$mode"
  if [ -n "$cell_failed" ]; then
    first="$cell_failed"
    echo "  (failed: $first; once more)"
    run_cell_once "$a" "$mode"
    [ -z "$cell_failed" ] && reason[$a,$mode]="second run; the first: $first"
  fi
  if [ -z "$cell_failed" ]; then
    outcome[$a,$mode]=pass; cells_passed=$((cells_passed + 1)); echo "PASS $a: $mode"
  else
    outcome[$a,$mode]=fail; reason[$a,$mode]="$cell_failed"; cells_failed=$((cells_failed + 1)); echo "FAIL $a: $mode ($cell_failed)"
  fi
}

# --- the run --------------------------------------------------------------------
start_service || { echo "0 passed, 1 failed"; exit 0; }
cells_passed=0; cells_failed=0  # the set-up steps count in passed and failed
session() {  # session MODE ENDINGS...: one program run in an output mode
  local mode="$1"; shift
  settings "$mode"
  start_velto "velto-$mode"
  if [ "$mode" = replace ]; then sign_in; else sleep 4; fi  # a restart restores the saved session
  for a in "${apps[@]}"; do
    for ending in "$@"; do run_cell "$a" "$ending"; done
    if [ "$mode" = replace ] && [ "$a" = xterm ]; then run_cell "$a" unreadable; fi
  done
  stop_velto
  echo "--- program log ($mode) ---"; cat "$vlog"
}
session replace replace escape
session append append

{
  echo "| Application | Replace | Append | Escape | Nothing readable |"
  echo "|---|---|---|---|---|"
  for a in "${apps[@]}"; do
    row="| $a |"
    for mode in replace append escape unreadable; do
      case "${outcome[$a,$mode]:-}" in
        pass) if [ -n "${reason[$a,$mode]:-}" ]; then row+=" pass (${reason[$a,$mode]}) |"; else row+=" pass |"; fi ;;
        fail) row+=" FAIL: ${reason[$a,$mode]} |" ;;
        *) row+=" — |" ;;
      esac
    done
    echo "$row"
  done
  total=$((cells_passed + cells_failed))
  ((total)) && echo && echo "$cells_passed of $total cells pass ($((100 * cells_passed / total)) %)."
} >"$table"
cat "$table"
echo "set-up steps: $passed passed, $failed failed"
echo "$cells_passed passed, $((cells_failed + failed)) failed"
