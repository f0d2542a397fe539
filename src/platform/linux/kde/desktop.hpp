#pragma once
// The desktop of a KDE Plasma session (KWin as the Wayland compositor),
// assembled from its parts: keystrokes through KWin's fake input, the
// clipboard and primary selection through data-control, the windows in
// front, their places, activating them and the screens through KWin's
// scripting over D-Bus, the accessible text and the accessibility switch
// through AT-SPI 2.
//
// What KWin gives only on conditions, and what then is missing:
// - fake input, to a program a desktop entry names by the absolute path of
//   its executable with `X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input`
//   (the package's entry has it): without it nothing can be typed, the
//   session lacks kMissingKeystrokeGrant and the log names the entry's line;
// - its scripting: without an answer the window typed in is not focused
//   again and the panel opens at the bottom centre of the first output.
// As everywhere on Wayland, the keys of other applications never reach this
// process, and the pointer's place is never told (the bottom centre of the
// screen that holds the active window stands in for it).
#include <chrono>
#include <memory>
#include <string>

#include "base/desktop.hpp"
#include "platform/linux/input/evdev_decoder.hpp"

namespace velto {

struct KdeDesktopOptions {
  std::string display_name;  // the compositor's socket; empty: $WAYLAND_DISPLAY
  // The layout assumed where the seat has no keyboard to tell KWin's
  // (evdev::keymap_names_from_environment).
  evdev::KeymapNames keymap;
  std::string wl_copy = "wl-copy";                    // keeps the clipboard's text after exit
  std::chrono::milliseconds clipboard_timeout{2000};  // a clipboard owner that never answers
  std::chrono::milliseconds report_bound{1000};       // one KWin script's report
  std::chrono::milliseconds activation_bound{500};    // waiting for a window to be active
  // The session found at start; what this desktop lacks is added to (and
  // what it has taken from) its missing list.
  DesktopSession session;
};

// The desktop and its parts: they live as long as the desktop does.
std::shared_ptr<Desktop> make_kde_desktop(const KdeDesktopOptions& options = {});

// Whether the compositor is KWin: the session names KDE among its desktops
// (XDG_CURRENT_DESKTOP, a list), or the compositor offers KWin's own globals.
bool is_kwin_session(const EnvironmentLookup& environment, const std::string& display_name = "");
// Whether the compositor offers globals only KWin offers.
bool offers_kwin_globals(const std::string& display_name = "");

}  // namespace velto
