#include "app/instance_messages.hpp"

#include <array>

#include "base/concat.hpp"
#include "base/log_line.hpp"
#include "keyboard_triggers/key_listener.hpp"
#include "velto/names.hpp"

namespace velto {
namespace {

// What another process may ask for: nothing but the triggers a user fires
// by hand, and the settings window (the tray's menu item, for desktops that
// show no tray).
constexpr std::array<const char*, 2> kInstanceMessages = {event::trigger_inline_mode, event::trigger_popup_mode};

}  // namespace

std::expected<void, std::string> handle_instance_message(App& app, const std::string& message) {
  if (message == event::show_magic_bar_window) {
    // As the tray's item: shown whatever the listener's state.
    app.events.emit(message, nullptr);
    return {};
  }
  bool known = false;
  for (const char* name : kInstanceMessages) known = known || message == name;
  if (!known) return std::unexpected(concat("unknown request \"", message, "\""));
  if (app.key_listener.GLOBALLY_DISABLED.load()) return std::unexpected(std::string("Velto is disabled from the tray"));
  if (!app.key_listener.LISTENER_ACTIVE.load()) return std::unexpected(std::string("a Velto window is open"));
  app.events.emit(message, nullptr);
  return {};
}

void listen_for_instance_messages(App& app) {
  app.shell.set_instance_message_handler([&app](const std::string& message) {
    if (auto handled = handle_instance_message(app, message); handled) {
      log_out(concat("[instance] ", message, " requested by a later start"));
    } else {
      log_err(concat("[instance] Ignored a later start's request: ", handled.error()));
    }
  });
}

}  // namespace velto
