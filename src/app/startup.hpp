#pragma once
// The start sequence and the setup procedure: the spine the rest of the
// program plugs into. run.cpp builds the real Shell and Desktop and calls
// run_program(); tests call start() on the headless shell and look at what
// happened.
//
// Start sequence, in this order:
//   1. load ".env" from the working directory (missing file ignored); then,
//      with StartOptions::choose_service, choose the service
//      (app/service_commands.hpp);
//   2. plugins.register_shared_state (the pending-update slot);
//   3. switch on the shell facilities: URL opening, clipboard, global
//      shortcuts, deep links, start at login, process control, updater;
//   4. the command handler (core commands + plugins.register_commands), the
//      page-event bridge and the window-event handler;
//   5. run the setup procedure.
// Then requests a later start hands over (`velto --inline`) go to
// handle_instance_message. The caller runs the shell's main loop. Any error
// in 3 to 5 is fatal.
//
// Setup procedure, in this order (the tray and the listeners come before any
// web view: a web view is the slowest thing the start builds):
//   1. plugins.start_update_loop (starts its own task and returns);
//   2. plugins.attach_global_shortcut (Control+Semicolon); an error is logged
//      and the start goes on without the shortcut;
//   3. plugins.build_tray; an error fails setup; then
//      plugins.attach_desktop_triggers (asks the desktop to bind the
//      triggers; returns at once, the answer comes on the main loop);
//   4. onboarding complete: plugins.start_key_listener on a new thread;
//   5. the native listeners, in this order: "onboarding-complete",
//      "trigger-popup-mode", "trigger-inline-mode", "inline-preview-confirm",
//      "inline-preview-cancel", "show-magic-bar-window",
//      "trigger-inline-restore", "inline-retranslate", "inline-toggle-settings", "inline-cycle-instruction",
//      "inline-copy-answer", "inline-first-tap".
//      "onboarding-complete" and "show-magic-bar-window" are handled here;
//      every other name takes its handler from plugins.event_handlers (a
//      plugin handler for one of the two replaces the built-in one). Names
//      without a handler get no listener;
//   6. and 7. go to Shell::after_tray_shown: they run once the tray is on
//      screen, or as soon as anything asks for a window, whichever comes
//      first; an error there is fatal:
//   6. create `main` (hidden, centred) with the background colour #1C1C1E;
//      then plugins.create_warm_windows (windows kept hidden and loaded for
//      quick showing; web views after main's share its web process); then,
//      on the main thread, plugins.start_local_monitor (the keys of the
//      program's own windows: onboarding's preview card, and the inline panel
//      on desktops where it takes the keyboard while shown);
//   7. onboarding not complete, on the main thread:
//      plugins.create_onboarding_window.
//
// Window events: a close request on `main` is cancelled, `main` hidden, then
// plugins.restore_focused_app and plugins.resume_listener run; a close request
// on `onboarding` proceeds, `onboarding-preview` is destroyed (main thread),
// onboarding is stored as complete and the key listener thread starts.
//
// Every slot is optional: an empty one is skipped, so each part of the
// program adds its steps when it is built. register_native_listeners and
// handle_window_event, when set, take over setup step 5 and the window events.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/app.hpp"
#include "app/commands.hpp"
#include "app/program_state.hpp"
#include "base/event_bus.hpp"
#include "app/task_runner.hpp"

namespace velto {

using EventHandler = std::function<void(App& app, const Json& payload)>;

struct StartupPlugins {
  std::function<void(App&)> register_shared_state;
  std::vector<std::function<void(CommandRegistry&)>> register_commands;

  std::function<void(App&)> start_update_loop;
  std::function<std::expected<void, std::string>(App&)> attach_global_shortcut;
  std::function<std::expected<void, std::string>(App&)> build_tray;
  std::function<void(App&)> attach_desktop_triggers;
  // Restores the stored session and keeps it fresh (stored_session.hpp).
  std::function<void(App&)> keep_stored_session;
  // Runs on its own thread for the life of the process.
  std::function<void(App&)> start_key_listener;
  std::function<void(App&)> start_local_monitor;
  // Failures are the plugin's to report: a window it could not create is
  // created when first shown.
  std::function<void(App&)> create_warm_windows;
  std::function<std::expected<void, std::string>(App&)> create_onboarding_window;

  // Used by the built-in handlers.
  std::function<void(App&)> restore_focused_app;
  std::function<void(App&)> resume_listener;

  std::map<std::string, EventHandler> event_handlers;

  // Replace the spine's own listener registration (setup step 5) and window-event
  // handler wholesale, for a module that implements all of them.
  std::function<void(App&)> register_native_listeners;
  std::function<CloseAction(App&, const WindowEvent&)> handle_window_event;
};

// The native listeners' event names, in the order they are registered.
extern const std::vector<std::string> kNativeListenerOrder;

// Everything one run of the program owns besides the shell and the desktop.
class Core {
 public:
  // With a state of its own, or with one the caller owns (a test that sets
  // the settings or the token before the start sequence reads them).
  Core(Shell& shell, Desktop& desktop, Clock& clock);
  Core(Shell& shell, Desktop& desktop, Clock& clock, ProgramState& state);
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;
  // Detaches from the shell, then waits for running async commands.
  ~Core();

  App& app() { return app_; }
  ProgramState& state() { return state_; }
  EventBus& events() { return events_; }
  CommandRegistry& commands() { return commands_; }
  TaskRunner& tasks() { return tasks_; }

 private:
  std::unique_ptr<ProgramState> own_state_;
  ProgramState& state_;
  EventBus events_;
  App app_;
  TaskRunner tasks_;
  CommandRegistry commands_;
};

struct StartOptions {
  // Where the ".env" file is looked for; empty: skip that step.
  std::string dotenv_path = ".env";
  // The state the program runs on; null: a fresh one of its own.
  ProgramState* state = nullptr;
  // Choose the service from its sources (the user's choice, the
  // administrator's file, the built-in) before anything can call it; the
  // program does, tests that set their own service do not.
  bool choose_service = false;
};

// Start sequence steps 1 to 5. The error is the fatal message.
std::expected<std::unique_ptr<Core>, std::string> start(Shell& shell, Desktop& desktop, Clock& clock,
                                                        StartupPlugins plugins, StartOptions options = {});

// start(), then the shell's main loop; a start error ends the process with a
// fatal message. Gives the main loop's exit code.
int run_program(Shell& shell, Desktop& desktop, Clock& clock, StartupPlugins plugins);

// Starts `job` on a new detached thread; a thread that cannot be started ends
// the process with a fatal message.
void start_thread(std::function<void()> job);

// Prints "Fatal: {message}" on standard error and ends the process.
[[noreturn]] void fatal(const std::string& message);

}  // namespace velto
