#include "base/desktop_session.hpp"

namespace velto {

DesktopSession detect_desktop_session(const EnvironmentLookup& environment) {
  bool wayland = false;
  const std::optional<std::string> type = environment("XDG_SESSION_TYPE");
  if (type == "wayland") {
    wayland = true;
  } else if (type == "x11") {
    wayland = false;  // said outright: a Wayland socket beside it is a nested compositor
  } else {
    const std::optional<std::string> display = environment("WAYLAND_DISPLAY");
    wayland = display.has_value() && !display->empty();
  }
  if (!wayland) return {};
  return {SessionKind::Wayland, {kMissingGlobalTrigger, kMissingNativeTyping}};
}

std::optional<std::string> desktop_session_notice(const DesktopSession& session) {
  if (session.missing.empty()) return std::nullopt;
  return std::string(
      "[session] Wayland session: Velto runs through XWayland, so the double tap of Alt works only in X11 "
      "applications, and native Wayland applications can be read and changed only through accessibility. "
      "Bind a desktop shortcut to `velto --inline`: sway `bindsym $mod+period exec velto --inline`; "
      "Hyprland `bind = SUPER, period, exec, velto --inline`; GNOME Settings > Keyboard > Custom Shortcuts, "
      "command `velto --inline`.");
}

DesktopSession with_desktop_triggers(DesktopSession session, const DesktopTriggers& triggers) {
  session.triggers = triggers;
  if (!triggers.inline_trigger.empty()) std::erase(session.missing, kMissingGlobalTrigger);
  return session;
}

nlohmann::json desktop_session_json(const DesktopSession& session) {
  nlohmann::json triggers = nlohmann::json::object();
  if (!session.triggers.inline_trigger.empty()) triggers["inline"] = session.triggers.inline_trigger;
  if (!session.triggers.popup_trigger.empty()) triggers["popup"] = session.triggers.popup_trigger;
  return {{"session", session.kind == SessionKind::Wayland ? "wayland" : "x11"},
          {"missing", session.missing},
          {"triggers", triggers}};
}

}  // namespace velto
