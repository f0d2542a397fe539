#include "platform/linux/x11/desktop.hpp"

#include "platform/linux/atspi/access.hpp"
#include "platform/linux/atspi/accessible_text.hpp"
#include "platform/linux/x11/event_tap.hpp"
#include "platform/linux/x11/input_state.hpp"
#include "platform/linux/x11/keystrokes.hpp"
#include "platform/linux/x11/selections.hpp"
#include "platform/linux/x11/windows.hpp"

namespace velto {
namespace {

struct X11Parts {
  explicit X11Parts(const X11DesktopOptions& options)
      : input(std::make_shared<x11::InputState>()),
        windows(options.display_name, options.own_wm_class, options.activation_bound, options.window_scale),
        selections(options.display_name, {.xclip = options.xclip, .timeout = options.clipboard_timeout}, windows),
        keystrokes(options.display_name, input),
        tap(options.display_name, input, options.window_scale),
        text({.run_own_main_loop = options.run_own_main_loop}),
        desktop({.selections = &selections,
                 .keystrokes = &keystrokes,
                 .windows = &windows,
                 .accessible_text = &text,
                 .screens = &windows,
                 .input_tap = &tap,
                 .accessibility = &access},
                session_of(options.session)) {}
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
  auto parts = std::make_shared<X11Parts>(options);
  // The desktop shares the ownership of its parts.
  return std::shared_ptr<Desktop>(parts, &parts->desktop);
}

}  // namespace velto
