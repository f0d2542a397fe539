#include "desktop/permissions.hpp"

#include <optional>

namespace velto {
namespace {

nlohmann::json check(const char* id, std::optional<bool> ok, const char* label) {
  return nlohmann::json{{"id", id}, {"ok", ok ? nlohmann::json(*ok) : nlohmann::json(nullptr)}, {"label", label}};
}

// Everything the flows need. A native Wayland client is granted
// accessibility by the session's accessibility bus alone: it sees no other
// application's keys whatever it is granted (a desktop shortcut starts the
// flows there), and keystrokes are the compositor's to give (KWin gives them
// through a desktop entry), their own line of the checks and of the session's
// notice. Elsewhere keystrokes and the tap are part of it.
bool trusted(const AccessibilityStatus& status, const DesktopSession& session) {
  if (session.kind == SessionKind::Wayland && !session.through_xwayland) return status.bus_enabled;
  return status.bus_enabled && status.keys_injectable && status.input_watchable;
}

}  // namespace

AccessibilityStatus accessibility_status(Desktop& desktop) {
  AccessibilityStatus status{desktop.accessibility().state()};
  status.keys_injectable = desktop.keystrokes().available();
  status.input_watchable = desktop.input_tap().available();
  return status;
}

bool accessibility_trusted(Desktop& desktop) { return trusted(accessibility_status(desktop), desktop.session()); }

nlohmann::json check_permissions(Desktop& desktop) {
  const AccessibilityStatus status = accessibility_status(desktop);
  return nlohmann::json{
      {"accessibility", trusted(status, desktop.session())},
      {"checks", nlohmann::json::array({
                     check("bus", status.bus_reachable, "Accessibility bus running"),
                     check("enabled", status.bus_enabled, "Accessibility switched on for this session"),
                     check("toolkit", status.toolkit_setting, "Toolkit accessibility setting on"),
                     check("keys", status.keys_injectable, "Keystrokes can be sent to applications"),
                     check("input", status.input_watchable, "Keys can be watched system-wide"),
                 })},
  };
}

void open_permission_settings(Desktop& desktop, const std::string& permission_type) {
  if (permission_type != "accessibility") return;
  const AccessibilityState state = desktop.accessibility().state();
  // Only these two can be switched on from here; the others need the system.
  if (state.bus_enabled && state.toolkit_setting != false) return;
  desktop.accessibility().request();
}

}  // namespace velto
