#include "base/desktop_session.hpp"

#include <algorithm>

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
  const auto lacks = [&](const char* name) { return std::ranges::find(session.missing, name) != session.missing.end(); };
  std::string notice = "[session] Wayland session: Velto runs through XWayland";
  if (lacks(kMissingGlobalTrigger)) notice += ", so the double tap of Alt works only in X11 applications";
  if (lacks(kMissingNativeTyping)) {
    notice += lacks(kMissingGlobalTrigger) ? ", and " : ", so ";
    notice += "native Wayland applications can be read and changed only through accessibility";
  }
  notice += ".";
  if (lacks(kMissingGlobalTrigger)) {
    notice +=
        " Bind a desktop shortcut to `velto --inline`: sway `bindsym $mod+period exec velto --inline`; "
        "Hyprland `bind = SUPER, period, exec, velto --inline`; GNOME Settings > Keyboard > Custom Shortcuts, "
        "command `velto --inline`.";
  }
  if (lacks(kMissingInputDevices)) {
    notice += " The keyboards in /dev/input cannot be read (the line before says why); where they are refused, "
              "add your user to the input group (sudo usermod -aG input $USER), then log in again.";
  }
  return notice;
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
