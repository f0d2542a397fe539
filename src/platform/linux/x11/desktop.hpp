#pragma once
// The desktop of an X11 session, assembled from its parts: the selections
// through xclip (their changes through XFixes), keystrokes through XTest, the
// windows through EWMH and the screens through XRandR, the accessible text
// and the accessibility switch through AT-SPI 2, the input tap through
// XInput 2.
#include <chrono>
#include <memory>
#include <string>

#include "base/desktop.hpp"

namespace velto {

struct X11DesktopOptions {
  std::string display_name;            // empty: the DISPLAY the toolkit uses
  std::string own_wm_class = "Velto";  // this program's windows are never recorded
  std::string xclip = "xclip";
  std::chrono::milliseconds clipboard_timeout{2000};  // a clipboard owner that never answers
  std::chrono::milliseconds activation_bound{500};    // waiting for a window to become active
  // The toolkit's window scale (GDK_SCALE or the desktop's setting). The X
  // server counts device pixels, while the program's windows are placed, and
  // GTK applications answer accessibility questions, in points of this scale:
  // the desktop reports the screens and the pointer in points too.
  int window_scale = 1;
  // The session found at start (a Wayland one reaches this desktop through
  // XWayland and lacks what the session reports).
  DesktopSession session;
};

// The desktop and its parts: they live as long as the desktop does.
std::shared_ptr<Desktop> make_x11_desktop(const X11DesktopOptions& options = {});

}  // namespace velto
