/*
 * Builds the tray menu and tooltip, and turns menu clicks and the settings shortcut into actions
 * on the shared App. The item ids tie the two halves together: tray_menu_items hands them to the
 * shell, and the shell's callback brings them back to handle_tray_menu_item. One table of modes
 * feeds both the menu and the click handling. Registering the shortcut stores a flag in App that
 * settings_shortcut_status later reads, so registration has to come first for the status to be
 * meaningful.
 */
#include "app/tray_menu.hpp"

#include "base/app.hpp"
#include <algorithm>

#include "app/desktop_triggers.hpp"
#include "app/program_state.hpp"
#include "app/windows.hpp"
#include "desktop/focus.hpp"
#include "desktop/keyboard.hpp"
#include "inline_mode/state.hpp"
#include "keyboard_triggers/key_listener.hpp"
#include "settings/settings.hpp"
#include "velto/names.hpp"

namespace velto {
namespace {

// The id names the menu item and mode is the value stored in the settings; they can differ, as
// "enhance" stores "both".
struct ModeItem {
  const char* id;
  const char* label;
  const char* mode;
};
constexpr ModeItem kModeItems[] = {
    {"translate", "Translate", "translate"},
    {"rewrite", "Rewrite", "rewrite"},
    {"enhance", "Enhance", "both"},
};

MenuItem separator(const char* id) { return MenuItem{id, "", MenuItem::Kind::Separator}; }

// The chosen item must be an element of kModeItems itself, since the check marks compare
// addresses: a copy would leave every mode unchecked.
void choose_mode(App& app, const ModeItem& chosen) {
  (void)app.settings.set_action_mode(chosen.mode);
  for (const ModeItem& item : kModeItems) {
    (void)app.shell.set_menu_item_checked(item.id, &item == &chosen);
  }
  // An open preview is transformed again; otherwise the line being typed is
  // captured and transformed at once with the new mode.
  if (app.inline_session.inline_state_is_active()) {
    app.events.emit(event::inline_retranslate, nullptr);
  } else {
    app.events.emit(event::trigger_inline_mode, nullptr);
  }
}

}  // namespace

std::vector<MenuItem> tray_menu_items(const std::string& action_mode) {
  std::vector<MenuItem> items;
  for (const ModeItem& item : kModeItems) {
    // A stored mode that matches no entry leaves all three items unchecked.
    items.push_back(MenuItem{item.id, item.label, MenuItem::Kind::Check, action_mode == item.mode});
  }
  items.push_back(separator("separator-1"));
  items.push_back(MenuItem{"toggle", "Disable"});
  items.push_back(separator("separator-2"));
  items.push_back(MenuItem{"settings", "Settings"});
  items.push_back(separator("separator-3"));
  items.push_back(MenuItem{"quit", "Quit"});
  return items;
}

std::string tray_tooltip(const DesktopSession& session) {
  // A trigger that does not reach everywhere takes precedence over the bound keys, so the tooltip
  // tells the user about the workaround first.
  if (std::ranges::find(session.missing, kMissingGlobalTrigger) != session.missing.end())
    return "Velto: the double tap of Alt " + std::string(own_tap_reach(session)) +
           "; bind a desktop shortcut to `velto --inline`";
  if (!session.triggers.inline_trigger.empty())
    return "Velto: " + session.triggers.inline_trigger + " transforms the line you are typing";
  return "Velto";
}

std::expected<void, std::string> build_tray(App& app) {
  TrayOptions options;
  options.icon_name = "velto-tray-symbolic";
  options.tooltip = tray_tooltip(current_desktop_session(app));
  options.menu = tray_menu_items(app.settings.get_action_mode());
  options.on_menu_item = [&app](const std::string& id) { handle_tray_menu_item(app, id); };
  return app.shell.create_tray(std::move(options));
}

std::expected<void, std::string> register_settings_shortcut(App& app) {
  auto registered = app.shell.register_global_shortcut(kSettingsShortcut, [&app] { handle_settings_shortcut(app); });
  app.keyboard.settings_shortcut_held.store(registered.has_value());
  return registered;
}

Json settings_shortcut_status(App& app) {
  return Json{{"accelerator", kSettingsShortcut}, {"available", app.keyboard.settings_shortcut_held.load()}};
}

void handle_tray_menu_item(App& app, const std::string& item_id) {
  for (const ModeItem& item : kModeItems) {
    if (item_id == item.id) {
      choose_mode(app, item);
      return;
    }
  }
  if (item_id == "toggle") {
    // The label names what the next click will do, not the current state: while the triggers are
    // disabled it reads "Enable".
    if (app.key_listener.GLOBALLY_DISABLED.load()) {
      app.key_listener.enable_globally();
      (void)app.shell.set_menu_item_label("toggle", "Disable");
    } else {
      app.key_listener.disable_globally();
      (void)app.shell.set_menu_item_label("toggle", "Enable");
    }
  } else if (item_id == "settings") {
    // The focused application is recorded before the window is shown, because afterwards the
    // settings window may hold the focus itself.
    app.focus.store_focused_app(app.desktop.windows());
    show_main_window(app.shell);
  } else if (item_id == "quit") {
    app.shell.exit(0);
  }
}

void handle_settings_shortcut(App& app) {
  app.key_listener.suspend();
  app.focus.store_focused_app(app.desktop.windows());
  show_main_window(app.shell);
}

}  // namespace velto
