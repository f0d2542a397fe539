#include "app/desktop_triggers.hpp"

#include "app/instance_messages.hpp"
#include "app/tray_menu.hpp"
#include "base/concat.hpp"
#include "base/log_line.hpp"
#include "desktop/keyboard.hpp"
#include "velto/names.hpp"

namespace velto {

std::vector<DesktopTriggerRequest> desktop_trigger_requests() {
  return {
      {kInlineTriggerId, "Transform the line you are typing", "CTRL+ALT+space"},
      // The same keys as the settings shortcut on X11.
      {kPopupTriggerId, "Open the Velto window", "CTRL+semicolon"},
  };
}

DesktopSession current_desktop_session(App& app) {
  DesktopSession session = with_desktop_triggers(app.desktop.session(), app.keyboard.desktop_triggers());
  if (const std::optional<bool> typing = app.keyboard.native_typing_allowed()) {
    session = with_native_typing(std::move(session), *typing);
  }
  return session;
}

namespace {

// The user is told the session as it is now: the tray's tooltip, the pages.
void announce_session(App& app) {
  const DesktopSession session = current_desktop_session(app);
  (void)app.shell.set_tray_tooltip(tray_tooltip(session));  // no tray yet: it is built with this tooltip
  app.events.emit(event::desktop_session_changed, desktop_session_json(session));
}

}  // namespace

void on_desktop_trigger_activated(App& app, std::string_view id) {
  const char* event = id == kInlineTriggerId  ? event::trigger_inline_mode
                      : id == kPopupTriggerId ? event::trigger_popup_mode
                                              : nullptr;
  if (event == nullptr) {
    log_err(concat("[shortcuts] The desktop reported an unknown shortcut \"", id, "\"; ignored"));
    return;
  }
  // The same gate as a later start's request: a key press of the user's.
  if (auto handled = handle_instance_message(app, event); handled) {
    log_out(concat("[shortcuts] ", event, " by the desktop's shortcut"));
  } else {
    log_err(concat("[shortcuts] Ignored the desktop's shortcut: ", handled.error()));
  }
}

void on_desktop_triggers_bound(App& app, const std::vector<BoundTrigger>& bound) {
  DesktopTriggers triggers;
  for (const BoundTrigger& binding : bound) {
    if (binding.id == kInlineTriggerId) triggers.inline_trigger = binding.keys;
    if (binding.id == kPopupTriggerId) triggers.popup_trigger = binding.keys;
  }
  app.keyboard.set_desktop_triggers(triggers);
  if (triggers.inline_trigger.empty()) {
    log_err(
        "[shortcuts] The desktop assigned no keys to Velto's inline trigger; choose them in the desktop's "
        "shortcut settings, or bind a desktop shortcut to `velto --inline`");
  } else {
    log_out(concat("[shortcuts] The desktop's shortcuts: ", triggers.inline_trigger, " transforms the line",
                   triggers.popup_trigger.empty() ? "" : concat(", ", triggers.popup_trigger, " opens Velto")));
  }
  announce_session(app);
}

void on_desktop_triggers_unavailable(App&, std::string_view reason) {
  log_err(concat("[shortcuts] No desktop shortcut for Velto: ", reason,
                 ". Bind a desktop shortcut to `velto --inline` instead."));
}

void on_native_typing_answered(App& app, bool allowed, std::string_view reason) {
  app.keyboard.set_native_typing_allowed(allowed);
  if (allowed) {
    log_out("[Keyboard] The desktop lets Velto type into native Wayland applications (its remote control)");
  } else {
    log_err(concat("[Keyboard] Velto cannot type into native Wayland applications: ", reason,
                   ". It reads and changes their text only through accessibility; restart Velto to be asked again"));
  }
  announce_session(app);
}

}  // namespace velto
