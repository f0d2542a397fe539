#pragma once
// Plugs the desktop side of the program into the start sequence: the tray
// and the global shortcut, the key listener or (before onboarding ends) the
// local key monitor and the onboarding window, the native listeners of the
// inline and popup events, and the commands of the desktop, window and
// inline-panel operations. Hosts with a real desktop (the program, tests on
// the fake desktop) install it; velto-cli does not.
#include "app/startup.hpp"

namespace velto {

void install_desktop_plugins(StartupPlugins& plugins);

// paste_to_app, show/hide_magic_bar, show_settings_window, the onboarding
// preview, permissions and the inline panel's commands.
void register_desktop_commands(CommandRegistry& registry);

// "trigger-popup-mode": the listener pauses, the frontmost application is
// recorded and "show-magic-bar-window" follows.
void on_trigger_popup_mode(App& app);

}  // namespace velto
