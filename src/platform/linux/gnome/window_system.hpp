#pragma once
// The windows and screens of a GNOME session where the program is an X11
// client of the shell's Xwayland. GNOME Shell tells no program on Wayland
// which window has the focus nor where it is; Velto's extension
// (shell_extension.hpp) does, for native and X11 windows alike, and
// activates them again. Without it, only X11 windows are known (EWMH through
// Xwayland, as on X11), and a native application in front by the name
// accessibility gives it (a terminal is known as one: no key goes to read
// it), though it cannot be focused again. The screens are Xwayland's (XRandR, with the shell's
// work area); the pointer is never known (Xwayland sees it only over X11
// windows): mouse_location answers the bottom centre of the screen that
// holds the focused window.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/screens.hpp"
#include "base/windows.hpp"
#include "platform/linux/atspi/text.hpp"
#include "platform/linux/gnome/shell_extension.hpp"
#include "platform/linux/x11/window_system.hpp"

namespace velto::gnome {

// The identity of a window the extension answered: "gnome:ID"; nullopt for
// any other identity (an X11 window id of the fallback, a native
// application named by accessibility: "atspi:PID").
std::string shell_window_identity(std::uint64_t id);
std::optional<std::uint64_t> shell_window_id(const std::string& identity);

class WindowSystem final : public Windows, public Screens {
 public:
  WindowSystem(ShellExtension& extension, x11::WindowSystem& x11, std::chrono::milliseconds activation_bound);
  // Where the extension does not answer and no X11 window is in front: the
  // focused element's application names the native one (set once, before use).
  void name_native_windows_with(atspi::AccessibleText* accessibility) { accessibility_ = accessibility; }

  std::optional<AppIdentity> frontmost_app() override;
  void activate_app(const AppIdentity& app) override;
  std::optional<WindowPlace> frontmost_window() override;

  std::expected<Point, std::string> mouse_location() override;
  bool pointer_is_known() override { return false; }
  std::vector<Screen> screens() override { return x11_.screens(); }

 private:
  // The extension's focused window; nullopt when it does not answer (then
  // the X11 windows are asked) or no window has the focus.
  struct Focused {
    bool answered = false;
    std::optional<ShellWindow> window;
  };
  Focused focused();

  ShellExtension& extension_;
  x11::WindowSystem& x11_;
  atspi::AccessibleText* accessibility_ = nullptr;
  std::chrono::milliseconds activation_bound_;
};

}  // namespace velto::gnome
