#pragma once
// The program's triggers as the desktop binds them, and what else the
// desktop grants at run time (typing into native applications, where it
// asks). On Wayland no client sees the keys of other clients, so at start
// the platform asks the desktop's global-shortcuts service to bind keys for
// the inline trigger and the popup. This is the core's side of it: what is
// asked for, what a pressed binding does, and what the user is told once the
// desktop answered.
#include <string>
#include <string_view>
#include <vector>

#include "base/app.hpp"
#include "base/desktop_session.hpp"

namespace velto {

inline constexpr char kInlineTriggerId[] = "inline";
inline constexpr char kPopupTriggerId[] = "popup";

struct DesktopTriggerRequest {
  std::string id;           // stable: the desktop keeps the user's keys under it
  std::string description;  // shown in the desktop's dialog and its settings
  // A suggestion in the desktop shortcuts notation ("CTRL+ALT+space"); the
  // user picks the keys in the desktop's dialog.
  std::string preferred_trigger;
};

// What the program asks the desktop to bind, inline first.
std::vector<DesktopTriggerRequest> desktop_trigger_requests();

// One binding as the desktop reports it: the trigger's id and the keys, in
// the desktop's own words ("Ctrl+Alt+Space"); empty keys: none assigned.
struct BoundTrigger {
  std::string id;
  std::string keys;
};

// The session as the user is told about it: what the desktop was found to
// lack at start, less what the triggers the desktop bound give back.
DesktopSession current_desktop_session(App& app);

// A binding was pressed (main thread): the inline trigger does what
// `velto --inline` does, the popup what `velto --popup` does, under the
// same conditions (not while disabled or while a Velto window is up).
void on_desktop_trigger_activated(App& app, std::string_view id);

// The desktop bound the triggers, or the user changed their keys (main
// thread): keeps the keys, updates the tray's tooltip, sends the pages the
// new session (desktop-session-changed) and logs one line.
void on_desktop_triggers_bound(App& app, const std::vector<BoundTrigger>& bound);

// The desktop binds nothing (no such service, or the user declined): one
// log line with the reason and what to do instead; nothing else changes.
void on_desktop_triggers_unavailable(App& app, std::string_view reason);

// The desktop answered whether the program may type into its native
// applications (GNOME asks the user in its remote control dialog; main
// thread): keeps the answer, logs one line (with the reason when refused),
// updates the tray's tooltip and sends the pages the new session.
void on_native_typing_answered(App& app, bool allowed, std::string_view reason);

}  // namespace velto
