#include "platform/linux/kde/desktop.hpp"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "platform/linux/atspi/access.hpp"
#include "platform/linux/atspi/text.hpp"
#include "platform/linux/kwin/window_system.hpp"
#include "platform/linux/wayland/connection.hpp"
#include "platform/linux/wayland/fake_input.hpp"
#include "platform/linux/wayland/no_input_tap.hpp"
#include "platform/linux/wayland/output_screens.hpp"
#include "platform/linux/wayland/seat_selections.hpp"

namespace velto {
namespace {

using namespace std::chrono_literals;

void add_missing(DesktopSession& session, const char* name) {
  if (std::ranges::find(session.missing, name) == session.missing.end()) session.missing.emplace_back(name);
}

struct KdeParts {
  explicit KdeParts(const KdeDesktopOptions& options)
      : windows({.report_bound = options.report_bound, .activation_bound = options.activation_bound}),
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

  // KWin's screens with what its panels reserve where its scripting answers;
  // else the compositor's outputs, so the panel's stand-in place is still on
  // a screen.
  Screens& screens_part() { return windows.connected() ? static_cast<Screens&>(windows) : outputs; }

  // What the session lacks with these parts.
  DesktopSession session_of(DesktopSession session) {
    session.kind = SessionKind::Wayland;
    session.through_xwayland = false;  // a native client: the notice and the pages say what that lacks
    // No tap here: the keys of other applications never reach this process.
    add_missing(session, kMissingGlobalTrigger);
    const bool typing = keyboard.available();
    std::erase(session.missing, kMissingNativeTyping);
    if (!typing) {
      std::fprintf(stderr, "[Keyboard] %s\n", keyboard.unavailable_reason().c_str());
      add_missing(session, keyboard.offered() ? kMissingNativeTyping : kMissingKeystrokeGrant);
    }
    if (!selections.available(SelectionKind::Clipboard)) add_missing(session, kMissingClipboardAccess);
    if (!windows.connected()) add_missing(session, kMissingWindowFocus);
    if (!typing && !atspi::bus_reachable()) add_missing(session, kMissingTextAccess);
    return session;
  }

  kwin::WindowSystem windows;  // the windows and the screens
  wl::Selections selections;
  wl::FakeInputKeyboard keyboard;
  atspi::AccessibleText text;
  atspi::Access access;
  wl::OutputScreens outputs;
  wl::NoInputTap tap;
  Desktop desktop;
};

// Interfaces only KWin offers (sway, for one, offers KDE's server-side
// decoration protocol too).
constexpr const char* kKWinGlobals[] = {"org_kde_plasma_shell", "kde_output_device_v2", "org_kde_kwin_dpms_manager"};

}  // namespace

std::shared_ptr<Desktop> make_kde_desktop(const KdeDesktopOptions& options) {
  return desktop_of(std::make_shared<KdeParts>(options));
}

bool is_kwin_session(const EnvironmentLookup& environment, const std::string& display_name) {
  if (auto desktops = environment("XDG_CURRENT_DESKTOP")) {
    std::stringstream list(*desktops);
    for (std::string name; std::getline(list, name, ':');)
      if (name == "KDE") return true;
  }
  return offers_kwin_globals(display_name);
}

bool offers_kwin_globals(const std::string& display_name) {
  wl::DisplayPtr display = wl::connect_display(display_name);
  if (!display) return false;
  auto globals = wl::Globals::list(display.get(), 1000ms);
  return globals && std::ranges::any_of(kKWinGlobals, [&](const char* name) { return globals->has(name); });
}

}  // namespace velto
