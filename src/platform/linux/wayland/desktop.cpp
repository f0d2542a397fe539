#include "platform/linux/wayland/desktop.hpp"
#include "platform/linux/wayland/hyprland_desktop.hpp"

#include <algorithm>

#include "platform/linux/atspi/access.hpp"
#include "platform/linux/atspi/text.hpp"
#include "platform/linux/hyprland/window_system.hpp"
#include "platform/linux/sway/window_system.hpp"
#include "platform/linux/wayland/no_input_tap.hpp"
#include "platform/linux/wayland/output_screens.hpp"
#include "platform/linux/wayland/seat_selections.hpp"
#include "platform/linux/wayland/virtual_keyboard.hpp"

namespace velto {
namespace {

void add_missing(DesktopSession& session, const char* name) {
  if (std::ranges::find(session.missing, name) == session.missing.end()) session.missing.emplace_back(name);
}

// The parts of a wlroots-family session; only the window system differs
// between sway (its IPC) and Hyprland (its request socket).
template <typename WindowSystem, typename Options>
struct WlrootsParts {
  WlrootsParts(const Options& options, const std::string& socket)
      : windows({.socket = socket, .ipc_timeout = options.ipc_timeout, .activation_bound = options.activation_bound}),
        selections(options.display_name,
                   {.wl_copy = options.wl_copy,
                    .read_timeout = options.clipboard_timeout,
                    .write_timeout = options.clipboard_timeout,
                    .snapshot_budget = options.clipboard_timeout + options.clipboard_timeout / 2},
                   windows, windows.connected()),
        keyboard(options.display_name, options.keymap),
        text({.relative_to = &windows}),
        outputs(options.display_name),
        desktop(selections, keyboard, windows, text, screens_part(), tap, access, session_of(options.session)) {}

  // The compositor's monitors with their bars' room where its socket answers;
  // else its outputs (river, Wayfire, ...), so the panel's stand-in place is
  // still on a screen.
  Screens& screens_part() { return windows.connected() ? static_cast<Screens&>(windows) : outputs; }

  // What the session lacks with these parts.
  DesktopSession session_of(DesktopSession session) {
    session.kind = SessionKind::Wayland;
    session.through_xwayland = false;  // a native client: the notice and the pages say what that lacks
    // No tap here: the keys of other applications never reach this process.
    add_missing(session, kMissingGlobalTrigger);
    const bool typing = keyboard.available();
    if (typing) {
      std::erase(session.missing, kMissingNativeTyping);
    } else {
      add_missing(session, kMissingNativeTyping);
    }
    if (!selections.available(SelectionKind::Clipboard)) add_missing(session, kMissingClipboardAccess);
    if (!windows.connected()) add_missing(session, kMissingWindowFocus);
    if (!typing && !atspi::bus_reachable()) add_missing(session, kMissingTextAccess);
    return session;
  }

  WindowSystem windows;  // the windows and the outputs
  wl::Selections selections;
  wl::VirtualKeyboard keyboard;
  atspi::AccessibleText text;
  atspi::Access access;
  wl::OutputScreens outputs;
  wl::NoInputTap tap;
  Desktop desktop;
};

}  // namespace

std::shared_ptr<Desktop> make_wayland_desktop(const WaylandDesktopOptions& options) {
  using Parts = WlrootsParts<sway::WindowSystem, WaylandDesktopOptions>;
  return desktop_of(std::make_shared<Parts>(options, options.sway_socket));
}

std::shared_ptr<Desktop> make_hyprland_desktop(const HyprlandDesktopOptions& options) {
  using Parts = WlrootsParts<hyprland::WindowSystem, HyprlandDesktopOptions>;
  return desktop_of(std::make_shared<Parts>(options, options.hyprland_socket));
}

}  // namespace velto
