#pragma once
// The desktop of a GNOME session, where the program is an X11 client of the
// shell's Xwayland (GNOME offers no layer surfaces to place the panel with),
// assembled from its parts:
// - the selections through Xwayland's (which the shell keeps in step with
//   the native clipboard and primary selection), through xclip, as on X11;
// - keystrokes through XTest into X11 windows, and into native ones through
//   the desktop portal's remote desktop once the user allowed it
//   (gnome/keystrokes.hpp; start_remote_keyboard asks);
// - the windows through Velto's GNOME Shell extension where it runs (the
//   focused window, native or X11, where it is, activating it again), else
//   the X11 windows only; the screens through XRandR; the pointer never
//   known: its stand-in at the bottom centre of the focused window's screen;
// - the accessible text through AT-SPI, native toolkits' positions placed
//   on the screen with the extension's window places;
// - the input tap through XInput 2, which sees X11 applications' keys only.
//
// What the session lacks says so: the double tap outside X11 applications,
// typing into native applications until the portal allows it
// (kMissingNativeTyping), and without the extension the focused native
// window (kMissingWindowFocus).
#include <chrono>
#include <memory>
#include <string>

#include "base/desktop.hpp"
#include "platform/linux/portal/remote_desktop.hpp"

namespace velto {

struct GnomeDesktopOptions {
  std::string display_name;            // Xwayland's; empty: the DISPLAY the toolkit uses
  std::string own_wm_class = "Velto";  // this program's windows are never recorded
  std::string xclip = "xclip";
  std::chrono::milliseconds clipboard_timeout{2000};  // a clipboard owner that never answers
  std::chrono::milliseconds activation_bound{500};    // waiting for a window to have the focus
  std::chrono::milliseconds shell_call_bound{500};    // one answer of the shell's extension
  int window_scale = 1;                               // the toolkit's, as X11DesktopOptions has it
  std::string bus_address;                            // the session bus; empty: the default one
  DesktopSession session;                             // the session found at start
};

class GnomeDesktop {
 public:
  virtual ~GnomeDesktop() = default;
  // The assembly; it lives as long as this object.
  virtual Desktop& desktop() = 0;
  // Asks the portal for the keyboard (the desktop's consent dialog, or a
  // restore token's silent start): asynchronous, on the main context of the
  // calling thread, whose callbacks run there. Once.
  virtual void start_remote_keyboard(linux_shell::PortalRemoteDesktop::Callbacks callbacks,
                                     linux_shell::PortalRemoteDesktop::Options options) = 0;
};

std::shared_ptr<GnomeDesktop> make_gnome_desktop(const GnomeDesktopOptions& options = {});

}  // namespace velto
