#pragma once
// The updater's place in the start sequence: the pending-update slot (the
// Updater), the `install_update` command, and the update loop that setup
// starts first. Lines go to standard output and error, "update-ready" goes
// through the event bus to every listener and page, and a successful install
// restarts the program through the shell.
#include "app/startup.hpp"
#include "app/updater/updater.hpp"

namespace velto::updater {

// Adds the updater's steps to `plugins`, keeping whatever steps they hold.
void add_updater(StartupPlugins& plugins, UpdaterConfig config = build_updater_config());

// The hooks of a running program: console lines, the event bus, the shell's restart.
UpdaterHooks app_hooks(App& app);

}  // namespace velto::updater
