#pragma once
// The session's accessibility as far as the program can see and switch it:
// the accessibility bus, and the desktop's setting that asks toolkits to
// expose their applications.
#include <optional>

namespace velto {

struct AccessibilityState {
  bool bus_reachable = false;  // the session's accessibility bus answers
  bool bus_enabled = false;    // and accessibility is switched on for the session
  // The desktop's own setting that asks toolkits to expose accessibility
  // (GNOME-like desktops); nullopt where this desktop has no such setting.
  std::optional<bool> toolkit_setting;
  bool operator==(const AccessibilityState&) const = default;
};

class AccessibilityAccess {
 public:
  virtual ~AccessibilityAccess() = default;

  virtual AccessibilityState state() = 0;
  // Switches on what the program can switch (the session's accessibility,
  // the desktop's toolkit setting where there is one) or shows the system's
  // prompt.
  virtual void request() = 0;
};

}  // namespace velto
