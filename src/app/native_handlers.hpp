#pragma once
// The native side of the named events: the listeners that turn key-listener,
// tray and page events into window work and inline workers, the window-event
// handler (close requests), and the commands of the desktop, window and
// inline-panel operations.
#include "app/shell.hpp"

namespace velto {

struct App;
class CommandRegistry;

// Registers the nine native listeners, in their fixed order.
void register_native_handlers(App& app);
// Close requests on `main` hide it; closing `onboarding` finishes onboarding.
CloseAction handle_window_event(App& app, const WindowEvent& event);
// paste_to_app, show/hide_magic_bar, show_settings_window, the onboarding
// preview, permissions and the inline panel's commands.
void register_desktop_commands(CommandRegistry& registry);
// Starts the key listener on a thread of its own (a second start while one
// runs ends at once).
void start_listener_thread(App& app);

}  // namespace velto
