#include "app/updater/updater_plugin.hpp"

#include <exception>
#include <memory>

#include "app/updater/update_loop.hpp"
#include "desktop/window_utils.hpp"
#include "velto/names.hpp"

namespace velto::updater {
namespace {

struct UpdaterState {
  std::unique_ptr<Updater> updater;
  std::unique_ptr<UpdateLoop> loop;
};

}  // namespace

UpdaterHooks app_hooks(App& app) {
  UpdaterHooks hooks = console_hooks();
  hooks.announce = [&app](const std::string& version) -> std::expected<void, std::string> {
    // The settings page shows the update: a page not made yet is made now
    // (hidden), and the event waits for its document. The window must exist
    // before the event goes out: an event finds only the pages already made.
    auto made = app.shell.run_on_main_and_wait([&app]() -> std::expected<void, std::string> {
      ensure_main_window(app.shell);
      if (!app.shell.window_exists(kMainWindow)) return std::unexpected(std::string("no settings window"));
      return {};
    });
    if (!made) return std::unexpected(made.error());
    try {
      app.events.emit(event::update_ready, Json(version));
    } catch (const std::exception& error) {  // a listener or the page bridge failed
      return std::unexpected(std::string(error.what()));
    }
    return {};
  };
  // The shell starts the program again from its executable's path, which now
  // holds the new version.
  hooks.restart = [&app](const std::filesystem::path&) { app.shell.restart(); };
  return hooks;
}

void add_updater(StartupPlugins& plugins, UpdaterConfig config) {
  // The command registry ends up owning the state: it is torn down before
  // the event bus, so the loop is stopped while everything it uses still exists.
  auto owner = std::make_shared<UpdaterState>();
  std::weak_ptr<UpdaterState> state = owner;

  auto earlier_state = std::move(plugins.register_shared_state);
  plugins.register_shared_state = [state, config = std::move(config), earlier_state](App& app) {
    if (earlier_state) earlier_state(app);
    if (auto alive = state.lock()) alive->updater = std::make_unique<Updater>(config, app_hooks(app));
  };

  plugins.register_commands.push_back([owner](CommandRegistry& registry) mutable {
    if (!owner) return;
    // The settings page words its update button after it: install and
    // relaunch, or update through the package manager.
    registry.add_sync(
        command::get_install_kind, params(),
        [state = std::weak_ptr<UpdaterState>(owner)](const CommandCall&) -> std::expected<std::string, std::string> {
          auto alive = state.lock();
          if (!alive || !alive->updater) return std::unexpected(std::string("The updater is not running"));
          return std::string(install_kind_name(alive->updater->install_kind()));
        });
    registry.add_async(command::install_update, params(),
                       [state = std::move(owner)](const CommandCall&) -> std::expected<void, std::string> {
                         if (!state->updater) return std::unexpected(std::string("No pending update"));
                         return state->updater->install_update();
                       });
  });

  auto earlier_loop = std::move(plugins.start_update_loop);
  plugins.start_update_loop = [state, earlier_loop](App& app) {
    if (earlier_loop) earlier_loop(app);
    auto alive = state.lock();
    if (!alive || !alive->updater || alive->loop) return;
    if (const auto& line = alive->updater->install_description(); !line.empty()) console_hooks().out(line);
    alive->loop = std::make_unique<UpdateLoop>(*alive->updater, console_hooks().err);
  };
}

}  // namespace velto::updater
