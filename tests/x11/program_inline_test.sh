#!/usr/bin/env bash
# The whole inline flow through the velto program itself, on the private
# desktop of scripts/with-desktop, against the reference service on the
# build's loopback address: sign in from the settings window, then type in a
# GTK application (zenity), double-tap Alt (or run `velto --inline`, as a
# desktop shortcut would), see the preview panel at the caret without the
# focus moving, and end with Return (replace, then append after a restart that
# restores the session, with the history kept) or Escape. The user's clipboard must be
# back each time. Then rounds in a GTK editor (a triple tap shows the settings
# window, also with all the text selected and Alt held as a user holds it),
# and a Qt 5 editor whose menu bar takes the keyboard on a single Alt and is
# left closed by a double tap. Screenshots go to
# test-artifacts/screenshots/inline-*.png.
# Usage: program_inline_test.sh PATH/TO/velto PATH/TO/velto-service
# Ends with "N passed, N failed".
set -uo pipefail
program="$1"
service="$2"
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
shots="${VELTO_ARTIFACTS:-$root/test-artifacts}/screenshots"
mkdir -p "$shots"
source "$here/../support/desktop_script.sh"
source "$here/program_session.sh"

# VELTO_TEST_SCALE=2: the whole session at a window scale of 2, as a HiDPI
# desktop sets it (GDK_SCALE for GTK, Xft.dpi for fonts).
scale="${VELTO_TEST_SCALE:-1}"
if [ "$scale" != 1 ]; then
  export GDK_SCALE="$scale"
  echo "Xft.dpi: $((96 * scale))" | xrdb -merge
fi

start_service || { echo "0 passed, 1 failed"; exit 0; }
settings replace
# A desktop shortcut bound to `velto --inline` before Velto runs: it says so
# and fails at once, starting nothing.
no_instance() {
  local out code
  out=$(timeout 10 "$program" --inline 2>&1); code=$?
  echo "  velto --inline: exit $code: $out"
  ((code != 0 && code != 124)) && grep -q "not running" <<<"$out"
}
check "command: velto --inline with no running Velto fails and says so" no_instance
start_velto first
sign_in

# The flow's answer is in the field: pasted (its clipboard given back half a
# second later), or written through the field's accessibility.
pasted() { (( $(grep -cE 'Translation (pasted successfully|written through accessibility)' "$vlog") >= $1 )); }
# The focused field's whole text, copied out (after the clipboard checks).
field_text() { xdotool key ctrl+a ctrl+c; sleep 0.3; clipboard; kill "$zpid" 2>/dev/null; }
panel_up() { mapped InlinePreview; }
# Return ends the preview: the panel goes, the answer is pasted, the user's
# clipboard comes back, and the field holds the expected text.
confirm_and_expect() {  # confirm_and_expect MODE CHECK-NAME EXPECTED-TEXT
  xdotool key Return
  check "$1: Return hides the panel" wait_for 10 unmapped InlinePreview
  check "$1: the answer is pasted" wait_for 10 pasted 1
  sleep 1
  check "$1: the user's clipboard is back" wait_for 5 clipboard_is "user clipboard ✓"
  local text
  text=$(field_text)
  echo "  entry: $text"
  check "$1: $2" test "$text" = "$3"
}
focus_kept() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$app" ]; }
# The panel lies within the entry window's width and right below or above its caret row.
panel_at_caret() {
  local px py pw ph ax ay aw ah
  read -r px py pw ph <<<"$(geometry "$(window_id InlinePreview)")"
  read -r ax ay aw ah <<<"$(geometry "$app")"
  echo "  panel $px,$py ${pw}x$ph; entry window $ax,$ay ${aw}x$ah"
  ((px >= ax - pw && px <= ax + aw && py >= ay - ph && py <= ay + ah + 40))
}

# --- replace mode ---------------------------------------------------------------
open_dialog "Velto entry" --entry
xdotool type --delay 25 "hola mundo"
set_clipboard "user clipboard ✓"
double_tap
check "replace: a double tap of Alt shows the preview panel" wait_for 10 panel_up
check "replace: the focus stays in the application" focus_kept
check "replace: the panel is at the caret" panel_at_caret
sleep 1.5  # the answer streams in
import -window root "$shots/inline-preview-replace.png" 2>/dev/null
# The card is drawn whole: its light background near its top right corner.
card_drawn() {
  local px py pw ph
  read -r px py pw ph <<<"$(geometry "$(window_id InlinePreview)")"
  [ "$(pixel $((px + (440 - 30) * scale)) $((py + 12 * scale)))" = "#F5F5F7" ]  # the card is 440 points wide
}
check "replace: the card is drawn whole" card_drawn
confirm_and_expect replace "the typed line became the answer" "[en] hola mundo"
check "replace: with the history off nothing of it is kept" test ! -e "$history_file"

# --- the same flow from `velto --inline`, as a desktop shortcut runs it ----------
open_dialog "Velto entry" --entry
xdotool type --delay 25 "por favor"
set_clipboard "user clipboard ✓"
check "command: velto --inline hands the request to the running Velto" timeout 10 "$program" --inline
check "command: the panel shows" wait_for 10 panel_up
check "command: the focus stays in the application" focus_kept
check "command: the panel is at the caret" panel_at_caret
sleep 1.5
xdotool key Return
check "command: the answer is pasted" wait_for 10 pasted 2
sleep 1
text=$(field_text)
echo "  entry: $text"
check "command: Return replaces the typed line" test "$text" = "[en] por favor"
check "command: with the history off nothing of it is kept" test ! -e "$history_file"
stop_velto

# --- append mode, after a restart: the saved session signs the program in ------
# (and the history kept from here on). The program restores the session
# itself: no window is opened before the double tap, and the settings window
# is not even made.
settings append history
start_velto second
warm_panel_made() { [ -n "$(window_id InlinePreview)" ]; }
check "after a restart: the warm panel is made" wait_for 20 warm_panel_made
check "after a restart: the settings window is not made before it is asked for" test -z "$(window_id Settings)"
open_dialog "Velto notes" --text-info --editable
xdotool type --delay 25 "first"; xdotool key Return; xdotool type --delay 25 "bonjour"
set_clipboard "user clipboard ✓"
# A point of the notes well below the caret line (and the card's shadow): under the panel's window
# but not its card, it must stay as the application drew it. The panel opens at the caret, so the
# point is chosen once it is up, and compared with the screen taken before.
read -r ax ay aw ah <<<"$(geometry "$app")"
probe_y=$((ay + 250 * scale))
import -window root "$tmp/notes-before.png" 2>/dev/null
double_tap
check "append: after a restart the session is restored and the panel shows" wait_for 10 panel_up
sleep 1.5
covers_only_its_card() {
  local px py pw ph before after probe_x
  read -r px py pw ph <<<"$(geometry "$(window_id InlinePreview)")"
  probe_x=$((px + 30 * scale))
  before=$(convert "$tmp/notes-before.png" -crop "1x1+$probe_x+$probe_y" -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}' | head -n 1)
  after=$(pixel "$probe_x" "$probe_y")
  echo "  probe ($probe_x, $probe_y): $before before, $after with the panel at $px,$py ${pw}x$ph"
  ((probe_x >= ax && probe_x < ax + aw && probe_y > py + 80 * scale && probe_y < py + ph)) && [ -n "$before" ] && [ "$before" = "$after" ]
}
check "append: below its card the panel leaves the application visible" covers_only_its_card
import -window root "$shots/inline-preview-append.png" 2>/dev/null
notes_class=$(xprop -id "$app" WM_CLASS 2>/dev/null | sed -E 's/.*", "(.*)"$/\1/')
confirm_and_expect append "the answer follows the typed text" "$(printf 'first\nbonjour\n\n[en] bonjour')"
check "append: the history holds the accepted answer with its line, application and mode" \
  history_holds "$notes_class" bonjour "[en] bonjour" translate

# --- Escape, in a dialog at the screen's bottom right corner ---------------------
open_dialog "Velto entry" --entry
read -r screen_w screen_h <<<"$(xwininfo -root | awk '/^ *Width/{w=$NF} /^ *Height/{h=$NF} END{print w, h}')"
read -r ax ay aw ah <<<"$(geometry "$app")"
xdotool windowmove --sync "$app" $((screen_w - aw - 4)) $((screen_h - ah - 4)) 2>/dev/null
sleep 0.3
xdotool type --delay 25 "leave me"
set_clipboard "user clipboard ✓"
double_tap
check "escape: the panel shows" wait_for 10 panel_up
# Placed and clamped in the toolkit's units (points at a window scale of 2),
# the whole panel stays on the screen.
panel_on_screen() {
  local px py pw ph
  read -r px py pw ph <<<"$(geometry "$(window_id InlinePreview)")"
  echo "  panel $px,$py ${pw}x$ph on a ${screen_w}x$screen_h screen"
  ((px >= 0 && py >= 0 && px + pw <= screen_w && py + ph <= screen_h))
}
check "escape: at the screen's corner the panel stays on the screen" panel_on_screen
sleep 1
xdotool key Escape
check "escape: Escape hides the panel" wait_for 10 unmapped InlinePreview
sleep 1
check "escape: the user's clipboard is back" wait_for 5 clipboard_is "user clipboard ✓"
text=$(field_text)
echo "  entry: $text"
check "escape: the text stays as typed" test "$text" = "leave me"
# --- Escape in the settings window a triple tap shows, round after round ---------
# In a GTK editor, as a user goes on: an answer pasted, a flow cancelled with
# Escape, a triple tap that shows the settings window, and Escape there, which
# hides it and gives the focus back to the editor, every time.
open_dialog "Velto editor" --text-info --editable
triple_tap() { xdotool key alt sleep 0.1 key alt sleep 0.1 key alt; }
settings_focused() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$(window_id Settings)" ]; }
answers=$(grep -cE 'Translation (pasted successfully|written through accessibility)' "$vlog")
for round in 1 2 3; do
  xdotool type --delay 25 "ronda $round"
  double_tap
  check "round $round: the panel shows" wait_for 10 panel_up
  sleep 1.5
  xdotool key Return
  check "round $round: Return pastes the answer" wait_for 10 pasted $((answers + round))
  check "round $round: the panel hides" wait_for 10 unmapped InlinePreview
  sleep 1
  double_tap
  check "round $round: the panel shows again" wait_for 10 panel_up
  sleep 1
  xdotool key Escape
  check "round $round: Escape hides the panel" wait_for 10 unmapped InlinePreview
  sleep 1
  early_cards=$(grep -c 'the card shows at the second tap' "$vlog")
  triple_tap
  check "round $round: a triple tap shows the settings window" wait_for 10 mapped Settings
  # The card its second release showed (the editor's line read through
  # accessibility) is taken away again: no panel, nothing written.
  check "round $round: the triple tap's card came at its second release" \
    test "$(grep -c 'the card shows at the second tap' "$vlog")" -gt "$early_cards"
  check "round $round: the triple tap leaves no panel" wait_for 5 unmapped InlinePreview
  check "round $round: the settings window has the focus" wait_for 5 settings_focused
  sleep 1
  xdotool key Escape
  check "round $round: Escape hides the settings window" wait_for 10 unmapped Settings
  check "round $round: the focus is back in the editor" wait_for 5 focus_kept
  sleep 0.5
done
# Nothing of the three triple taps' cards reached the editor: one answer
# per round, the Return's, and no more.
check "the triple taps wrote nothing" \
  test "$(grep -cE 'Translation (pasted successfully|written through accessibility)' "$vlog")" -eq $((answers + 3))
# Three taps as a user makes them: Alt held 100 ms each, 170 ms apart, so the
# third release comes after the decision delay: over a line read at the
# second release (its card shows then) and over all the text selected.
held_triple_tap() {
  xdotool keydown alt sleep 0.1 keyup alt sleep 0.17 keydown alt sleep 0.1 keyup alt sleep 0.17 \
    keydown alt sleep 0.1 keyup alt
}
for selection in none all; do
  [ "$selection" = all ] && xdotool key ctrl+a && sleep 0.3
  held_triple_tap
  check "held taps, $selection selected: a triple tap shows the settings window" wait_for 10 mapped Settings
  check "held taps, $selection selected: no panel is left of it" wait_for 5 unmapped InlinePreview
  xdotool key Escape
  check "held taps, $selection selected: Escape hides the settings window" wait_for 10 unmapped Settings
  sleep 0.5
done
check "the held triple taps wrote nothing" \
  test "$(grep -cE 'Translation (pasted successfully|written through accessibility)' "$vlog")" -eq $((answers + 3))
kill "$zpid" 2>/dev/null

# --- a Qt 5 editor, whose menu bar takes the keyboard on a lone Alt -------------
qt_report="$tmp/qt-editor.txt"
"$root/tests/x11/tools/qt_editor.py" "$qt_report" "Velto Qt editor" >/dev/null 2>&1 &
zpid=$!
pids+=("$zpid")
wait_for 15 bash -c "[ -n \"\$(xdotool search --name '^Velto Qt editor\$' 2>/dev/null)\" ]"
app=$(window_id "Velto Qt editor")
xdotool windowactivate --sync "$app" 2>/dev/null
qt_focus_is() { [ "$(grep '^focus ' "$qt_report" | tail -n 1)" = "focus $1" ]; }
check "qt: the editor's text has the focus" wait_for 10 qt_focus_is QPlainTextEdit
sleep 0.5  # a busy machine: the window's activation reaches Qt after the focus
xdotool key alt
check "qt: a single Alt gives the menu bar the keyboard" wait_for 10 qt_focus_is QMenuBar
xdotool key Escape
check "qt: Escape gives it back to the text" wait_for 5 qt_focus_is QPlainTextEdit
sleep 0.6
xdotool type --delay 25 "hola qt"
set_clipboard "user clipboard ✓"
answers=$(grep -cE 'Translation (pasted successfully|written through accessibility)' "$vlog")
double_tap
check "qt: a double tap shows the preview panel" wait_for 10 panel_up
check "qt: the focus stays in the editor's text" qt_focus_is QPlainTextEdit
sleep 1.5
xdotool key Return
check "qt: Return pastes the answer" wait_for 10 pasted $((answers + 1))
sleep 1
check "qt: the user's clipboard is back" wait_for 5 clipboard_is "user clipboard ✓"
text=$(field_text)
echo "  qt editor: $text"
echo "  qt focus: $(grep '^focus ' "$qt_report" | cut -d' ' -f2 | paste -sd' ' -)"
check "qt: Return put the answer after the typed line (append mode)" test "$text" = "$(printf 'hola qt\n\n[en] hola qt')"

check "the program ran the flows without a crash" kill -0 "$vpid"
stop_velto
echo "--- program log ---"; cat "$vlog"
echo "$passed passed, $failed failed"
