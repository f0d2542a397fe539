#include "app/native_handlers.hpp"

#include "base/app.hpp"
#include "app/commands.hpp"
#include "app/desktop_triggers.hpp"
#include "app/history_commands.hpp"
#include "app/tray_menu.hpp"
#include "app/program_state.hpp"
#include "app/stored_session.hpp"
#include "auth/session_store.hpp"
#include "app/windows.hpp"
#include "desktop/focus.hpp"
#include "desktop/permissions.hpp"
#include "base/log_line.hpp"
#include "inline_mode/flow.hpp"
#include "inline_mode/panel_window.hpp"
#include "inline_mode/placement.hpp"
#include "keyboard_triggers/key_listener.hpp"
#include "keyboard_triggers/local_key_monitor.hpp"
#include "settings/app_rules.hpp"
#include "velto/names.hpp"

namespace velto {

void on_trigger_popup_mode(App& app) {
  drop_early_start(app);  // the third tap: what the second one started goes away
  const std::optional<AppIdentity> front = app.desktop.windows().frontmost_app();
  if (const auto rule = front ? settings::rule_for_app(app.settings, front->name) : std::nullopt;
      rule && rule->ignore) {
    log_out("[PopupMode] The taps are ignored in " + rule->app_id);
    return;
  }
  app.key_listener.suspend();
  app.focus.store_focused_app(app.desktop.windows());
  app.events.emit(event::show_magic_bar_window, nullptr);
}

void install_desktop_plugins(StartupPlugins& plugins) {
  plugins.register_commands.push_back(register_desktop_commands);
  plugins.attach_global_shortcut = register_settings_shortcut;
  plugins.build_tray = build_tray;
  plugins.keep_stored_session = [](App& app) {
    keep_stored_session(app,
                        [](const std::string& base_url, const std::string& api_key, const std::string& refresh_token) {
                          return auth::refresh_session(base_url, api_key, refresh_token, std::chrono::seconds(20));
                        });
  };
  plugins.start_key_listener = [](App& app) { app.key_listener.start(app); };
  plugins.start_local_monitor = [](App& app) { app.local_key_monitor.start(app); };
  plugins.create_onboarding_window = [](App& app) -> std::expected<void, std::string> {
    // A window that cannot be created is logged; the program goes on without it.
    create_onboarding_window(app);
    return {};
  };
  plugins.create_warm_windows = [](App& app) {
    if (auto created = create_warm_inline_preview_window(app); !created)
      log_err("[InlinePreview] Failed to create the hidden window: " + created.error());
  };
  plugins.restore_focused_app = [](App& app) { app.focus.restore_focused_app(app.desktop.windows()); };
  plugins.resume_listener = [](App& app) { app.key_listener.resume(); };

  auto& handlers = plugins.event_handlers;
  handlers[event::trigger_popup_mode] = [](App& app, const Json&) { on_trigger_popup_mode(app); };
  handlers[event::trigger_inline_mode] = [](App& app, const Json&) { on_trigger_inline_mode(app); };
  handlers[event::inline_first_tap] = [](App& app, const Json&) { on_inline_first_tap(app); };
  handlers[event::inline_second_tap] = [](App& app, const Json&) { on_inline_second_tap(app); };
  handlers[event::inline_pointer_pressed] = [](App& app, const Json&) { on_inline_pointer_pressed(app); };
  handlers[event::inline_pointer_moved] = [](App& app, const Json&) { on_inline_pointer_moved(app); };
  handlers[event::inline_preview_confirm] = [](App& app, const Json&) { on_inline_preview_confirm(app); };
  handlers[event::inline_preview_cancel] = [](App& app, const Json&) { on_inline_preview_cancel(app); };
  handlers[event::inline_copy_answer] = [](App& app, const Json&) { on_inline_copy_answer(app); };
  handlers[event::trigger_inline_restore] = [](App& app, const Json&) { on_trigger_inline_restore(app); };
  handlers[event::inline_retranslate] = [](App& app, const Json&) { on_inline_retranslate(app); };
  handlers[event::inline_toggle_settings] = [](App& app, const Json&) { open_settings_section(app); };
  handlers[event::inline_cycle_instruction] = [](App& app, const Json&) { on_inline_cycle_instruction(app); };
}

void register_desktop_commands(CommandRegistry& registry) {
  register_history_copy_command(registry);
  registry.add_async(
      command::paste_to_app, params(arg<std::string>("text")),
      [](const CommandCall& call, const std::string& text) { return paste_to_app(call.app, call.window_label, text); });
  registry.add_async(command::show_magic_bar, params(),
                     [](const CommandCall& call) { return show_magic_bar(call.app, call.window_label); });
  registry.add_async(command::hide_magic_bar, params(),
                     [](const CommandCall& call) { return hide_magic_bar(call.app, call.window_label); });
  registry.add_async(command::show_settings_window, params(),
                     [](const CommandCall& call) { return show_settings_window(call.app); });
  registry.add_sync(
      command::show_onboarding_preview, params(arg<double>("x"), arg<double>("y")),
      [](const CommandCall& call, double x, double y) { return show_onboarding_preview(call.app, x, y); });
  registry.add_sync(command::hide_onboarding_preview, params(),
                    [](const CommandCall& call) { return hide_onboarding_preview(call.app); });
  registry.add_sync(
      command::open_permission_settings, params(arg<std::string>("permissionType")),
      [](const CommandCall& call, const std::string& type) { open_permission_settings(call.app.desktop, type); });
  registry.add_sync(command::get_settings_shortcut, params(),
                    [](const CommandCall& call) { return settings_shortcut_status(call.app); });
  registry.add_sync(command::get_desktop_session, params(),
                    [](const CommandCall& call) { return desktop_session_json(current_desktop_session(call.app)); });
  registry.add_sync(command::check_permissions, params(),
                    [](const CommandCall& call) { return check_permissions(call.app.desktop); });
  registry.add_sync(command::get_panel_config, params(),
                    [](const CommandCall& call) { return call.app.inline_session.panel.get_panel_config(); });
  registry.add_sync(command::list_open_apps, params(),
                    [](const CommandCall& call) { return Json(call.app.desktop.windows().open_app_ids()); });
  registry.add_sync(command::get_inline_instruction, params(),
                    [](const CommandCall& call) { return inline_instruction_json(call.app.inline_session, false); });
  registry.add_sync(command::update_card_bounds, params(arg<double>("cardHeight")),
                    [](const CommandCall& call, double card_height) {
                      auto reply = call.app.inline_session.panel.update_card_bounds(card_height);
                      fit_inline_preview_to_card(call.app);
                      return reply;
                    });
}

}  // namespace velto
