#pragma once
// The user setting GNOME-like desktops keep for accessibility
// (org.gnome.desktop.interface toolkit-accessibility): toolkits and the
// accessibility bus launcher of those desktops read it at start to decide
// whether applications expose their accessibility trees.
#include <optional>

namespace velto::toolkit_accessibility {

// The setting's value; nullopt when its schema is not installed (a desktop
// without the setting).
std::optional<bool> read();
// Switches the setting on for the user and waits until it is written; false
// when the schema is not installed.
bool enable();

}  // namespace velto::toolkit_accessibility
