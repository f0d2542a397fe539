#pragma once
// The accessibility permission the key listener, the keystrokes and the
// caret lookup need: its status, part by part, and the request to grant it.
#include <string>

#include "base/desktop.hpp"
#include "nlohmann/json.hpp"

namespace velto {

// What the desktop offers the accessibility the program needs, part by part,
// so the user can be told exactly what is missing: the session's
// accessibility (the bus and the toolkit setting), keystrokes and the
// system-wide tap.
struct AccessibilityStatus : AccessibilityState {
  bool keys_injectable = false;  // keystrokes can be sent to applications
  bool input_watchable = false;  // keys and pointer can be watched system-wide
  bool operator==(const AccessibilityStatus&) const = default;
};

AccessibilityStatus accessibility_status(Desktop& desktop);
// Whether everything the flows need is there: accessibility switched on and
// keystrokes, and the system-wide tap where the session has one to give (a
// native Wayland client is shown no other application's keys: a desktop
// shortcut starts the flows there instead).
bool accessibility_trusted(Desktop& desktop);

// {"accessibility": bool, "checks": [{"id", "ok", "label"}, ...]}.
// "accessibility" is the desktop's trust (everything the flows need). Each
// check is one part of the desktop's status, in this order:
//   "bus"     the session's accessibility bus answers
//   "enabled" accessibility is switched on for the session
//   "toolkit" the desktop's toolkit-accessibility setting is on; ok is null
//             where the desktop has no such setting
//   "keys"    keystrokes can be sent to applications
//   "input"   keys and pointer can be watched system-wide
// "label" says the part in a few words for callers without words of their own.
nlohmann::json check_permissions(Desktop& desktop);
// Asks the system to grant accessibility when the type is "accessibility"
// and something the request can switch on is off (the session's
// accessibility, the desktop's toolkit setting); any other type is ignored.
void open_permission_settings(Desktop& desktop, const std::string& permission_type);

}  // namespace velto
