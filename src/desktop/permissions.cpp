#include "desktop/permissions.hpp"

namespace velto {

nlohmann::json check_permissions(Desktop& desktop) {
  return nlohmann::json{{"accessibility", desktop.accessibility_trusted()}};
}

void open_permission_settings(Desktop& desktop, const std::string& permission_type) {
  if (permission_type != "accessibility") return;
  if (desktop.accessibility_trusted()) return;
  desktop.request_accessibility();
}

}  // namespace velto
