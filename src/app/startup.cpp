#include "app/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "base/concat.hpp"
#include "base/log_line.hpp"
#include "app/core_commands.hpp"
#include "app/instance_messages.hpp"
#include "app/service_commands.hpp"
#include "desktop/window_utils.hpp"
#include "posix/dotenv.hpp"
#include "settings/settings.hpp"
#include "velto/names.hpp"

namespace velto {

const std::vector<std::string> kNativeListenerOrder = {
    event::onboarding_complete,    event::trigger_popup_mode,       event::trigger_inline_mode,
    event::inline_preview_confirm, event::inline_preview_cancel,    event::show_magic_bar_window,
    event::trigger_inline_restore, event::inline_retranslate,       event::inline_toggle_settings,
    event::inline_second_tap,      event::inline_cycle_instruction, event::inline_copy_answer,
    event::inline_first_tap,       event::inline_pointer_pressed,   event::inline_pointer_moved,
};

namespace {

constexpr Facility kFacilities[] = {Facility::OpenUrl,  Facility::Clipboard, Facility::GlobalShortcut,
                                    Facility::DeepLink, Facility::Autostart, Facility::ProcessControl,
                                    Facility::Updater};

void call_if(const std::function<void(App&)>& step, App& app) {
  if (step) step(app);
}

// Onboarding is over: stored, or at least kept for this run when the
// settings file cannot be written (which the log says).
void finish_onboarding(App& app) {
  if (auto stored = app.settings.set_onboarding_complete(true); !stored)
    log_err(concat("[Onboarding] Finished for this run only: ", stored.error()));
}

void start_key_listener_thread(const StartupPlugins& plugins, App& app) {
  if (!plugins.start_key_listener) return;
  start_thread([start = plugins.start_key_listener, &app] { start(app); });
}

// "onboarding-complete": store the flag, bring up `main`, close the
// onboarding windows, then start the key listener.
EventHandler onboarding_complete_handler(std::shared_ptr<const StartupPlugins> plugins) {
  return [plugins](App& app, const Json&) {
    finish_onboarding(app);
    app.shell.run_on_main([&app] { show_main_window(app.shell); });
    app.shell.run_on_main([&app] {
      for (const char* label : {"onboarding-preview", "onboarding"}) {
        if (app.shell.window_exists(label)) (void)app.shell.destroy_window(label);
      }
    });
    start_key_listener_thread(*plugins, app);
  };
}

EventHandler show_magic_bar_handler() {
  return [](App& app, const Json&) { app.shell.run_on_main([&app] { show_main_window(app.shell); }); };
}

WindowEventHandler window_event_handler(std::shared_ptr<const StartupPlugins> plugins, App& app) {
  return [plugins, &app](const WindowEvent& event) {
    if (event.kind != WindowEventKind::CloseRequested) return CloseAction::Proceed;
    if (event.label == "main") {
      (void)app.shell.hide_window("main");
      call_if(plugins->restore_focused_app, app);
      call_if(plugins->resume_listener, app);
      return CloseAction::Prevent;
    }
    if (event.label == "onboarding") {
      app.shell.run_on_main([&app] {
        if (app.shell.window_exists("onboarding-preview")) (void)app.shell.destroy_window("onboarding-preview");
      });
      finish_onboarding(app);
      start_key_listener_thread(*plugins, app);
    }
    return CloseAction::Proceed;
  };
}

void register_native_listeners(const std::shared_ptr<const StartupPlugins>& plugins, App& app) {
  if (plugins->register_native_listeners) {
    plugins->register_native_listeners(app);
    return;
  }
  for (const std::string& name : kNativeListenerOrder) {
    EventHandler handler;
    if (auto it = plugins->event_handlers.find(name); it != plugins->event_handlers.end()) {
      handler = it->second;
    } else if (name == event::onboarding_complete) {
      handler = onboarding_complete_handler(plugins);
    } else if (name == event::show_magic_bar_window) {
      handler = show_magic_bar_handler();
    }
    if (!handler) continue;
    app.events.listen(name, [handler, &app](const Json& payload) { handler(app, payload); });
  }
}

// Setup steps 6 and 7: the warm windows, and the local key monitor (which the
// onboarding started already). `main` waits until it is first shown, but for
// a user whose session the settings page still keeps in its own storage
// (from before the program kept it): its page, made now, hands the session
// over to the program.
void create_start_windows(const std::shared_ptr<const StartupPlugins>& plugins, App& app, bool onboarded) {
  if (onboarded && !app.sessions.in_use()) ensure_main_window(app.shell);
  call_if(plugins->create_warm_windows, app);
  if (onboarded && plugins->start_local_monitor)
    app.shell.run_on_main([plugins, &app] { plugins->start_local_monitor(app); });
}

// A new user's first window is the onboarding: made before the tray and the
// rest of the start, so that its web process and its page load run beside
// them. Its keys (the try-it step's taps) pass the local key monitor.
std::expected<void, std::string> open_onboarding(const std::shared_ptr<const StartupPlugins>& plugins, App& app) {
  std::expected<void, std::string> opened;
  app.shell.run_on_main([&] {
    if (plugins->start_local_monitor) plugins->start_local_monitor(app);
    if (plugins->create_onboarding_window) opened = plugins->create_onboarding_window(app);
  });
  return opened;
}

std::expected<void, std::string> run_setup(const std::shared_ptr<const StartupPlugins>& plugins, App& app) {
  const bool onboarded = app.settings.is_onboarding_complete();
  if (!onboarded) {
    if (auto opened = open_onboarding(plugins, app); !opened) return opened;
  }
  call_if(plugins->start_update_loop, app);
  if (plugins->attach_global_shortcut) {
    // Another program may hold the keys: everything else works without the
    // shortcut (the tray opens the settings), and the settings window says so.
    if (auto attached = plugins->attach_global_shortcut(app); !attached) {
      log_err(concat("[Startup] The settings shortcut is unavailable: ", attached.error(),
                     ". The settings window opens from the tray."));
    }
  }
  if (plugins->build_tray) {
    if (auto built = plugins->build_tray(app); !built) return built;
  }
  call_if(plugins->attach_desktop_triggers, app);
  call_if(plugins->keep_stored_session, app);
  if (onboarded) start_key_listener_thread(*plugins, app);
  register_native_listeners(plugins, app);

  // The tray and the listeners work without any page: the web views (the
  // slowest step of the start) come once the tray is on screen, or as soon as
  // anything asks for a window.
  app.shell.after_tray_shown([plugins, &app, onboarded] { create_start_windows(plugins, app, onboarded); });
  return {};
}

}  // namespace

Core::Core(Shell& shell, Desktop& desktop, Clock& clock)
    : own_state_(std::make_unique<ProgramState>()),
      state_(*own_state_),
      app_(make_app(shell, desktop, clock, events_, state_)),
      commands_(app_, tasks_) {}

Core::Core(Shell& shell, Desktop& desktop, Clock& clock, ProgramState& state)
    : state_(state), app_(make_app(shell, desktop, clock, events_, state_)), commands_(app_, tasks_) {}

Core::~Core() {
  app_.shell.set_command_handler({});
  app_.shell.set_page_event_handler({});
  app_.shell.set_instance_message_handler({});
  app_.shell.set_window_event_handler({});
  events_.attach_shell(nullptr);
  tasks_.wait_idle();
}

std::expected<std::unique_ptr<Core>, std::string> start(Shell& shell, Desktop& desktop, Clock& clock,
                                                        StartupPlugins plugins_in, StartOptions options) {
  if (!options.dotenv_path.empty()) posix::load_dotenv(options.dotenv_path);

  auto core = options.state != nullptr ? std::make_unique<Core>(shell, desktop, clock, *options.state)
                                       : std::make_unique<Core>(shell, desktop, clock);
  App& app = core->app();
  if (options.choose_service) choose_service_at_start(app);
  const auto plugins = std::make_shared<const StartupPlugins>(std::move(plugins_in));
  call_if(plugins->register_shared_state, app);

  for (Facility facility : kFacilities) {
    if (auto enabled = shell.enable_facility(facility); !enabled) {
      return std::unexpected(concat("Failed to switch on a shell facility: ", enabled.error()));
    }
  }

  register_core_commands(core->commands());
  for (const auto& add_commands : plugins->register_commands) add_commands(core->commands());
  shell.set_command_handler(core->commands().handler());
  core->events().attach_shell(&shell);
  if (plugins->handle_window_event) {
    shell.set_window_event_handler(
        [plugins, &app](const WindowEvent& event) { return plugins->handle_window_event(app, event); });
  } else {
    shell.set_window_event_handler(window_event_handler(plugins, app));
  }

  if (auto setup = run_setup(plugins, app); !setup) {
    return std::unexpected(concat("Setup failed: ", setup.error()));
  }
  // The listeners exist now: a later start's request finds its handler.
  listen_for_instance_messages(app);
  return core;
}

int run_program(Shell& shell, Desktop& desktop, Clock& clock, StartupPlugins plugins) {
  auto core = start(shell, desktop, clock, std::move(plugins), StartOptions{.choose_service = true});
  if (!core) fatal(core.error());
  const int code = shell.run_main_loop();
  desktop.selections().keep_clipboard_after_exit();
  // The process ends here; threads that never return (key listener, a
  // sign-in wait) must not be joined.
  std::fflush(stdout);
  std::_Exit(code);
}

void start_thread(std::function<void()> job) {
  try {
    std::thread(std::move(job)).detach();
  } catch (const std::system_error& error) {
    fatal(concat("Failed to start a thread: ", error.what()));
  }
}

void fatal(const std::string& message) {
  std::fprintf(stderr, "Fatal: %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace velto
