#include "platform/linux/x11/desktop.hpp"

#include "platform/linux/atspi/access.hpp"
#include "platform/linux/atspi/text.hpp"
#include "platform/linux/x11/event_tap.hpp"
#include "platform/linux/x11/input_state.hpp"
#include "platform/linux/x11/xtest_keys.hpp"
#include "platform/linux/x11/display_selections.hpp"
#include "platform/linux/x11/window_system.hpp"

namespace velto {
namespace {

struct X11Parts {
  explicit X11Parts(const X11DesktopOptions& options)
      : input(std::make_shared<x11::InputState>()),
        windows(options.display_name, options.own_wm_class, options.activation_bound, options.window_scale),
        selections(options.display_name, {.xclip = options.xclip, .timeout = options.clipboard_timeout}, windows),
        keystrokes(options.display_name, input),
        tap(options.display_name, input, options.window_scale),
        text({}),
        desktop(selections, keystrokes, windows, text, windows, tap, access, session_of(options.session)) {}
  ~X11Parts() { tap.stop(); }

  // On a Wayland session this desktop is an X11 client of XWayland.
  static DesktopSession session_of(DesktopSession session) {
    session.through_xwayland = session.kind == SessionKind::Wayland;
    return session;
  }

  // The keyboard facts the tap and the keystrokes share.
  std::shared_ptr<x11::InputState> input;
  x11::WindowSystem windows;  // the windows, the pointer and the screens
  x11::Selections selections;
  x11::KeyInjector keystrokes;
  x11::EventTap tap;
  atspi::AccessibleText text;
  atspi::Access access;
  Desktop desktop;
};

}  // namespace

std::shared_ptr<Desktop> make_x11_desktop(const X11DesktopOptions& options) {
  return desktop_of(std::make_shared<X11Parts>(options));
}

}  // namespace velto
