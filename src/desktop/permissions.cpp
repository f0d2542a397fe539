#include "desktop/permissions.hpp"

#include <optional>

namespace velto {
namespace {

nlohmann::json check(const char* id, std::optional<bool> ok, const char* label) {
  return nlohmann::json{{"id", id}, {"ok", ok ? nlohmann::json(*ok) : nlohmann::json(nullptr)}, {"label", label}};
}

}  // namespace

nlohmann::json check_permissions(Desktop& desktop) {
  const AccessibilityStatus status = desktop.accessibility_status();
  return nlohmann::json{
      {"accessibility", desktop.accessibility_trusted()},
      {"checks",
       nlohmann::json::array({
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
  const AccessibilityStatus status = desktop.accessibility_status();
  // Only these two can be switched on from here; the others need the system.
  if (status.bus_enabled && status.toolkit_setting != false) return;
  desktop.request_accessibility();
}

}  // namespace velto
