#pragma once
// The desktop of a Wayland session of a wlroots-family compositor (sway
// first), assembled from its parts: the clipboard and primary selection
// through data-control, keystrokes through the virtual keyboard, the
// accessible text and the accessibility switch through AT-SPI 2, and what
// Wayland tells no client (which window has the focus, where windows and
// outputs are, focusing a window) through sway's IPC socket.
//
// What Wayland does not give a client at all:
// - the keys typed into other applications: its input tap fails with the
//   alternatives (a desktop shortcut to `velto --inline`, or the setting that
//   reads the keyboards of /dev/input: the evdev tap takes its place);
// - the pointer's place: mouse_location answers a fixed place, the bottom
//   centre of the output the focused window is on (without sway's IPC, of
//   the first of the compositor's outputs);
// - global positions in accessibility answers: native Wayland toolkits
//   report positions relative to their window, so the accessible text adds
//   the focused window's place (from sway); Xwayland applications answer in
//   X11 root coordinates, which are the layout's, and are taken as they are.
#include <chrono>
#include <memory>
#include <string>

#include "base/desktop.hpp"
#include "platform/linux/input/evdev_decoder.hpp"

namespace velto {

struct WaylandDesktopOptions {
  std::string display_name;  // the compositor's socket; empty: $WAYLAND_DISPLAY
  std::string sway_socket;   // sway's IPC socket; empty: $SWAYSOCK
  // The session's keyboard layout (evdev::keymap_names_from_environment):
  // the virtual keyboard's keymap, so keys type what they mean.
  evdev::KeymapNames keymap;
  std::string wl_copy = "wl-copy";                    // keeps the clipboard's text after exit
  std::chrono::milliseconds clipboard_timeout{2000};  // a clipboard owner that never answers
  std::chrono::milliseconds ipc_timeout{1000};        // one answer of sway
  std::chrono::milliseconds activation_bound{500};    // waiting for a window to have the focus
  // The session found at start; what this desktop lacks is added to (and
  // what it has taken from) its missing list.
  DesktopSession session;
};

// The desktop and its parts: they live as long as the desktop does.
std::shared_ptr<Desktop> make_wayland_desktop(const WaylandDesktopOptions& options = {});

}  // namespace velto
