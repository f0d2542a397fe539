// The real program on Linux: the GTK/WebKitGTK shell, the desktop of the
// session (X11 + AT-SPI; on Wayland the native one where it was built, else
// GNOME's through XWayland) and
// the core, started by the start sequence and run until Quit.
#include "platform/linux/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gdk/gdk.h>

#include "app/command_line.hpp"
#include "app/desktop_triggers.hpp"
#include "app/native_handlers.hpp"
#include "app/startup.hpp"
#include "app/updater/updater_plugin.hpp"
#include "base/clock.hpp"
#include "base/desktop_session.hpp"
#include "base/log_line.hpp"
#include "platform/linux/gnome/desktop.hpp"
#include "platform/linux/gtk/gtk_shell.hpp"
#include "platform/linux/gtk/instance_client.hpp"
#include "platform/linux/gtk/program_assets.hpp"
#include "platform/linux/input/evdev_tap.hpp"
#include "platform/linux/portal/shortcuts.hpp"
#include "platform/linux/x11/desktop.hpp"
#ifdef VELTO_NATIVE_WAYLAND
#include "platform/linux/wayland/hyprland_desktop.hpp"
#include "platform/linux/kde/desktop.hpp"
#include "platform/linux/wayland/desktop.hpp"
#include "platform/linux/wayland/native_desktop.hpp"
#endif
#include "posix/files.hpp"
#include "settings/settings.hpp"
#include "velto/build_config.hpp"

namespace velto {
namespace {

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The desktop of the session the shell connected to: when the shell is a
// native Wayland client, KDE Plasma's where the compositor is KWin,
// Hyprland's under Hyprland, else the wlroots one (sway, ...); GNOME's on a Wayland session whose
// compositor cannot place the panels (the shell is an X11 client of its
// XWayland); else X11.
struct SessionDesktop {
  std::shared_ptr<Desktop> desktop;
  std::shared_ptr<GnomeDesktop> gnome;  // set on a Wayland session through XWayland
};

SessionDesktop make_session_desktop([[maybe_unused]] const linux_shell::GtkShell& shell,
                                    const DesktopSession& session) {
#ifdef VELTO_NATIVE_WAYLAND
  if (shell.native_wayland()) {
    const evdev::KeymapNames keymap = evdev::keymap_names_from_environment(environment_variable);
    const CompositorProbe probe{.offers_kwin_globals = [] { return offers_kwin_globals(); },
                                .socket_exists =
                                    [](const std::string& path) {
                                      std::error_code error;
                                      return std::filesystem::is_socket(path, error);
                                    }};
    switch (choose_native_desktop(environment_variable, probe)) {
      case NativeDesktop::Kde:
        log_err("[session] KDE Plasma: keystrokes through KWin's fake input, the windows through its scripting");
        return {make_kde_desktop({.keymap = keymap, .session = session})};
      case NativeDesktop::Hyprland:
        log_err("[session] Hyprland: keystrokes through the virtual keyboard, the windows through its socket");
        return {make_hyprland_desktop({.keymap = keymap, .session = session})};
      case NativeDesktop::Wlroots: break;
    }
    return {make_wayland_desktop({.keymap = keymap, .session = session})};
  }
#endif
  // GDK is up now: its window scale is the unit the desktop must report in.
  const int scale = gdk_window_get_scale_factor(gdk_get_default_root_window());
  if (session.kind == SessionKind::Wayland) {
    std::shared_ptr<GnomeDesktop> gnome = make_gnome_desktop({.window_scale = scale, .session = session});
    return {std::shared_ptr<Desktop>(gnome, &gnome->desktop()), gnome};
  }
  return {make_x11_desktop({.window_scale = scale, .session = session})};
}

// Where the portal's restore token is kept: the program's data directory.
std::filesystem::path remote_desktop_token_file() {
  const std::optional<std::string> data = posix::user_data_home();
  if (!data) return {};
  return std::filesystem::path(*data) / build_config::kIdentifier / "remote-desktop-token";
}

}  // namespace

int run(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto line = parse_command_line(args);
  if (!line) {
    std::fprintf(stderr, "velto: %s\n%s", line.error().c_str(), kCommandLineUsage.data());
    return 2;
  }
  if (line->help) {
    std::fputs(kCommandLineUsage.data(), stdout);
    return 0;
  }
  if (line->instance_message) {
    // A request for the running instance: nothing is started here.
    auto sent = linux_shell::send_instance_message(build_config::kIdentifier, *line->instance_message);
    if (!sent) {
      std::fprintf(stderr, "velto: %s\n", sent.error().c_str());
      return 1;
    }
    return 0;
  }

  linux_shell::GtkShellOptions options;
  options.assets = linux_shell::ui_assets();
  options.icons = linux_shell::icon_assets();
  options.application_id = std::string(build_config::kIdentifier);
  if (line->dev) options.dev_server_url = "http://localhost:1420";
  options.arguments = std::move(line->arguments);
  if (options.assets.empty() && !options.dev_server_url)
    std::fprintf(stderr,
                 "[shell] This build embeds no front end; "
                 "rebuild it, or start with --dev\n");

  const DesktopSession session = detect_desktop_session(environment_variable);
  // A Wayland session gets a native Wayland shell where the compositor can
  // place its panels (and this build has the Wayland desktop to go with it).
#ifdef VELTO_NATIVE_WAYLAND
  options.wayland = session.kind == SessionKind::Wayland;
#endif
  options.panels_take_keyboard = session.kind == SessionKind::Wayland;
  auto shell = linux_shell::GtkShell::create(std::move(options));
  if (!shell) {
    std::fprintf(stderr, "%s\n", shell.error().c_str());
    return 1;
  }
  if ((*shell)->handed_over()) return 0;

  const SessionDesktop session_desktop = make_session_desktop(**shell, session);
  Desktop desktop = *session_desktop.desktop;
  // On Wayland no program sees another's keys (through XWayland, only X11
  // applications'); a user of the input group may choose to have the
  // keyboards themselves read: the tap that reads them takes the place of
  // the desktop's own. The desktop is built before the program's state, so
  // the choice is read from the file here (and a change takes effect at the
  // next start).
  std::unique_ptr<evdev::DeviceTap> device_tap;
  if (session.kind == SessionKind::Wayland && settings::SettingsStore().reads_keyboard_devices()) {
    device_tap = std::make_unique<evdev::DeviceTap>(
        evdev::EvdevTapOptions{.keymap = evdev::keymap_names_from_environment(environment_variable)}, desktop);
    desktop = evdev::with_device_tap(desktop, *device_tap);
  }
  if (auto notice = desktop_session_notice(desktop.session())) log_err(*notice);
  StartupPlugins plugins;
  install_desktop_plugins(plugins);
  // On Wayland the desktop's global-shortcuts portal may bind the triggers
  // the program cannot grab itself; it answers later, on the main loop.
  std::unique_ptr<linux_shell::PortalShortcuts> portal;
  if (session.kind == SessionKind::Wayland) {
    plugins.attach_desktop_triggers = [&portal, gnome = session_desktop.gnome](App& app) {
      portal = linux_shell::start_desktop_triggers_portal(app, {.app_id = std::string(build_config::kIdentifier)});
      // Through XWayland no X11 keystroke reaches a native application: the
      // desktop's remote control asks the user once (a restore token keeps
      // the answer where the portal can).
      if (gnome) {
        gnome->start_remote_keyboard(
            {.ready = [&app] { on_native_typing_answered(app, true, ""); },
             .unavailable = [&app](const std::string& reason) { on_native_typing_answered(app, false, reason); }},
            {.app_id = std::string(build_config::kIdentifier), .token_file = remote_desktop_token_file()});
      }
    };
  }
  updater::add_updater(plugins);
  const int code = run_program(**shell, desktop, system_clock(), std::move(plugins));
  // Worker threads (the key listener, requests) may still run: end without
  // unwinding the objects they use.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace velto
