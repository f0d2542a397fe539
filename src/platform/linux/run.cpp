// The real program on Linux X11: the GTK/WebKitGTK shell, the X11 + AT-SPI
// desktop and the core, started by the start sequence and run until Quit.
#include "platform/linux/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <gdk/gdk.h>

#include "app/native_handlers.hpp"
#include "app/startup.hpp"
#include "app/updater/updater_plugin.hpp"
#include "base/clock.hpp"
#include "platform/linux/gtk_shell.hpp"
#include "platform/linux/program_assets.hpp"
#include "platform/linux/x11_desktop.hpp"
#include "velto/build_config.hpp"

namespace velto {
namespace {

constexpr std::string_view kUsage =
    "Usage: velto [--dev] [com.tryvelto.velto://...]\n"
    "  --dev   load the pages from the development server (http://localhost:1420, `npm run dev` in ui/)\n";

}  // namespace

int run(int argc, char** argv) {
  linux_shell::GtkShellOptions options;
  options.assets = linux_shell::ui_assets();
  options.icons = linux_shell::icon_assets();
  options.application_id = std::string(build_config::kIdentifier);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--dev") {
      options.dev_server_url = "http://localhost:1420";
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage.data(), stdout);
      return 0;
    } else if (arg.starts_with("--")) {
      std::fprintf(stderr, "velto: unknown option %s\n%s", argv[i], kUsage.data());
      return 2;
    }
    options.arguments.emplace_back(arg);
  }
  if (options.assets.empty() && !options.dev_server_url)
    std::fprintf(stderr, "[shell] This build embeds no front end; "
                         "rebuild it, or start with --dev\n");

  auto shell = linux_shell::GtkShell::create(std::move(options));
  if (!shell) {
    std::fprintf(stderr, "%s\n", shell.error().c_str());
    return 1;
  }
  if ((*shell)->handed_over()) return 0;

  // GDK is up now: its window scale is the unit the desktop must report in.
  auto desktop = make_x11_desktop({.window_scale = gdk_window_get_scale_factor(gdk_get_default_root_window())});
  StartupPlugins plugins;
  install_desktop_plugins(plugins);
  updater::add_updater(plugins);
  const int code = run_program(**shell, *desktop, system_clock(), std::move(plugins));
  // Worker threads (the key listener, requests) may still run: end without
  // unwinding the objects they use.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace velto
