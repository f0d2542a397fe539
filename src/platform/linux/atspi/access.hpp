#pragma once
// The session's accessibility switch on Linux: the AT-SPI 2 bus (org.a11y.Bus,
// whether it answers and whether accessibility is switched on, and switching
// it on) and the toolkit setting of GNOME-like desktops. The same on every
// Linux desktop.
#include "base/accessibility_access.hpp"

namespace velto::atspi {

// The session's accessibility bus answers.
bool bus_reachable();
// The session's accessibility bus answers and accessibility is switched on.
bool bus_enabled();
// Switches accessibility on for the session (org.a11y.Status IsEnabled).
void enable();

class Access final : public AccessibilityAccess {
 public:
  AccessibilityState state() override;
  // The session's accessibility, and the toolkit setting where it is off.
  void request() override;
};

}  // namespace velto::atspi
