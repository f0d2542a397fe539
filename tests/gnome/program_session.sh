# Shared by the program-level scripts of this folder (sourced, inside
# scripts/with-gnome, after tests/support/desktop_script.sh and
# gnome_session.sh): the clipboard; the reference service with one account
# and the velto program in a home of its own (tests/support/program_session.sh),
# the desktop's remote control answered, signed in from its settings window.
# The caller sets program, service, config (the build's generated
# configuration) and here.
source "$(dirname "${BASH_SOURCE[0]}")/../support/program_session.sh"

clipboard_is() { [ "$(timeout 3 xclip -o -selection clipboard 2>/dev/null)" = "$1" ]; }
keys() { python3 "$here/gnome_keys.py" "$@"; }

# --- the reference service, one account -----------------------------------------
start_reference_service gnome-user@example.com

# --- the program, in a home of its own --------------------------------------------
settings replace
start_velto velto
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
