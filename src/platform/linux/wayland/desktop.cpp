#include "platform/linux/wayland/desktop.hpp"

#include <algorithm>

#include "platform/linux/atspi/access.hpp"
#include "platform/linux/atspi/text.hpp"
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

struct WaylandParts {
  explicit WaylandParts(const WaylandDesktopOptions& options)
      : windows({.socket = options.sway_socket,
                 .ipc_timeout = options.ipc_timeout,
                 .activation_bound = options.activation_bound}),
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

  // sway's outputs with their bars' room where its IPC answers; else the
  // compositor's outputs (river, Wayfire, ...), so the panel's stand-in place is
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

  sway::WindowSystem windows;  // the windows and the outputs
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
  return desktop_of(std::make_shared<WaylandParts>(options));
}

}  // namespace velto
