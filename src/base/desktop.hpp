#pragma once
// What the program uses of the user's desktop, by capability: the
// selections, keystrokes, the windows, the focused element's accessible
// text, the screens and pointer, the system-wide input tap and the
// session's accessibility switch. Everything the core does to the desktop
// goes through one of them, in the program's own vocabulary (the keys of
// base/keys.hpp, typed accessibility questions); a backend translates its
// platform into it in one place.
//
// A Desktop is an assembly: it holds one implementation of each capability
// and owns none of them. A backend assembles its own (X11: XTest keystrokes,
// X11 selections, EWMH windows, AT-SPI, the XInput2 tap; sway: the virtual
// keyboard, data-control, sway's IPC, AT-SPI), a test the fakes of
// src/platform/fake, and a desktop that differs in one part (a tap that reads
// /dev/input) is assembled anew from the parts of another. The core's
// functions take the one capability they use; the flows reach the whole
// through App.
#include <memory>
#include <utility>

#include "base/accessibility_access.hpp"
#include "base/accessible_text.hpp"
#include "base/desktop_session.hpp"
#include "base/input_tap.hpp"
#include "base/keystrokes.hpp"
#include "base/screens.hpp"
#include "base/selections.hpp"
#include "base/windows.hpp"

namespace velto {

class Desktop {
 public:
  // The implementations; each must outlive the desktop, none may be null.
  struct Parts {
    Selections* selections = nullptr;
    Keystrokes* keystrokes = nullptr;
    Windows* windows = nullptr;
    AccessibleText* accessible_text = nullptr;
    Screens* screens = nullptr;
    InputTap* input_tap = nullptr;
    AccessibilityAccess* accessibility = nullptr;
  };

  // `session`: the session the desktop runs in, with what it lacks there.
  Desktop(Parts parts, DesktopSession session) : parts_(parts), session_(std::move(session)) {}
  Desktop(Selections& selections, Keystrokes& keystrokes, Windows& windows, AccessibleText& accessible_text,
          Screens& screens, InputTap& input_tap, AccessibilityAccess& accessibility, DesktopSession session)
      : Desktop(Parts{&selections, &keystrokes, &windows, &accessible_text, &screens, &input_tap, &accessibility},
                std::move(session)) {}

  Selections& selections() const { return *parts_.selections; }
  Keystrokes& keystrokes() const { return *parts_.keystrokes; }
  Windows& windows() const { return *parts_.windows; }
  AccessibleText& accessible_text() const { return *parts_.accessible_text; }
  Screens& screens() const { return *parts_.screens; }
  InputTap& input_tap() const { return *parts_.input_tap; }
  AccessibilityAccess& accessibility() const { return *parts_.accessibility; }
  const DesktopSession& session() const { return session_; }

  // What it is made of: the start of a desktop that differs in one part.
  const Parts& parts() const { return parts_; }

 private:
  Parts parts_;
  DesktopSession session_;
};

// A backend's desktop that keeps its parts alive: `parts` owns them and
// holds the desktop assembled of them as its member `desktop`.
template <typename Parts>
std::shared_ptr<Desktop> desktop_of(std::shared_ptr<Parts> parts) {
  Desktop* desktop = &parts->desktop;
  return std::shared_ptr<Desktop>(std::move(parts), desktop);
}

}  // namespace velto
