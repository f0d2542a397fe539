#pragma once
// The desktop of a Hyprland session, assembled from its parts: the
// clipboard and primary selection through data-control (ext_ preferred,
// else wlr), keystrokes through the virtual keyboard, the accessible text
// and the accessibility switch through AT-SPI 2, as on the other wlroots
// compositors; and what Wayland tells no client (which window has the focus,
// where it is, focusing it again, the monitors) through Hyprland's request
// socket.
//
// What Wayland does not give a client at all, as on sway: the keys typed
// into other applications (a shortcut to `velto --inline`, Hyprland's
// shortcuts portal, or the keyboards of /dev/input), and the pointer's place
// (the bottom centre of the monitor the active window is on stands in).
// Without an answer from the socket the outputs stand in as the screens and
// the session lacks kMissingWindowFocus.
#include <chrono>
#include <memory>
#include <string>

#include "base/desktop.hpp"
#include "platform/linux/input/evdev_decoder.hpp"

namespace velto {

struct HyprlandDesktopOptions {
  std::string display_name;                           // the compositor's socket; empty: $WAYLAND_DISPLAY
  std::string hyprland_socket;                        // Hyprland's request socket; empty: from the environment
  evdev::KeymapNames keymap;                          // the virtual keyboard's keymap
  std::string wl_copy = "wl-copy";                    // keeps the clipboard's text after exit
  std::chrono::milliseconds clipboard_timeout{2000};  // a clipboard owner that never answers
  std::chrono::milliseconds ipc_timeout{1000};        // one answer of Hyprland
  std::chrono::milliseconds activation_bound{500};    // waiting for a window to have the focus
  // The session found at start; what this desktop lacks is added to (and
  // what it has taken from) its missing list.
  DesktopSession session;
};

// The desktop and its parts: they live as long as the desktop does.
std::shared_ptr<Desktop> make_hyprland_desktop(const HyprlandDesktopOptions& options = {});

}  // namespace velto
