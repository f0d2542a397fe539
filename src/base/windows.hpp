#pragma once
// The application windows of the desktop: which one is in front, bringing
// one back to the front, and where it is.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.hpp"

namespace velto {

// Identity of an application window the user was working in.
struct AppIdentity {
  std::string id;    // stable identifier used to activate it again
  std::string name;  // human-readable (bundle identifier, WM_CLASS, ...)
};

// A window: which it is, where it is and whose it is.
struct WindowPlace {
  std::string id;        // as AppIdentity's: what activate_app takes
  Rect frame;            // its content, in global points
  std::int64_t pid = 0;  // its process; 0 when the desktop does not tell
  bool x11 = false;      // an X11 window (through XWayland) on a Wayland desktop
  // Its whole surface where that differs from the frame (GNOME: client-side
  // decorations draw their shadow around it): a native toolkit's positions
  // start at its corner. nullopt: the frame's corner.
  std::optional<Rect> surface;
};

class Windows {
 public:
  virtual ~Windows() = default;

  // The application window in front, or nullopt (the program's own windows
  // are never answered).
  virtual std::optional<AppIdentity> frontmost_app() = 0;
  // Brings the application's window to the front; returns once the window
  // system handled it (or after a short bound).
  virtual void activate_app(const AppIdentity& app) = 0;
  // The window in front (the program's own too), for the parts of a desktop
  // that need where it is or whose it is: accessibility positions relative
  // to the window (native Wayland toolkits), a selection's owner the
  // selection does not name. nullopt where the desktop does not tell; a
  // desktop whose other parts ask none of this needs not.
  virtual std::optional<WindowPlace> frontmost_window() { return std::nullopt; }
  // The ids (AppIdentity::name) of the applications with a window open, each
  // once, in the window system's order; the program's own left out. Empty
  // where the desktop does not tell.
  virtual std::vector<std::string> open_app_ids() { return {}; }
};

}  // namespace velto
