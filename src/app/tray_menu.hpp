#pragma once
// The tray menu (action mode, keyboard trigger toggle, settings, quit) and the
// global shortcut Control+Semicolon that opens the settings window.
#include <expected>
#include <string>
#include <vector>

#include "base/desktop_session.hpp"
#include "base/shell.hpp"

namespace velto {

struct App;

inline constexpr const char* kSettingsShortcut = "Control+Semicolon";

// The menu as built at start; check marks follow the stored action mode.
std::vector<MenuItem> tray_menu_items(const std::string& action_mode);
// The tray's tooltip: says where the keyboard trigger does not reach, or
// which keys the desktop bound for it.
std::string tray_tooltip(const DesktopSession& session);
// Builds the tray with its menu; an error fails the setup.
std::expected<void, std::string> build_tray(App& app);
// Registers the shortcut and notes whether the program holds it. An error
// (another program holds the keys) is reported; the program goes on without
// the shortcut.
std::expected<void, std::string> register_settings_shortcut(App& app);
// {"accelerator": "Control+Semicolon", "available": whether the program holds it}.
Json settings_shortcut_status(App& app);

void handle_tray_menu_item(App& app, const std::string& item_id);
void handle_settings_shortcut(App& app);

}  // namespace velto
