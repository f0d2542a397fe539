#pragma once
// The accessibility permission the key listener, the keystrokes and the
// caret lookup need: its status, and the request to grant it.
#include <string>

#include "base/desktop.hpp"
#include "nlohmann/json.hpp"

namespace velto {

// {"accessibility": true|false}
nlohmann::json check_permissions(Desktop& desktop);
// Asks the system to grant accessibility when the type is "accessibility"
// and it is not granted yet; any other type is ignored.
void open_permission_settings(Desktop& desktop, const std::string& permission_type);

}  // namespace velto
