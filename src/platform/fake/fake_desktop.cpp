#include "platform/fake/fake_desktop.hpp"

namespace velto {

FakeDesktop::FakeDesktop(Clock& clock)
    : FakeWorld(clock),
      desktop_(selections, keystrokes, windows, accessible_text, screens, input_tap, accessibility, {}) {}

void FakeDesktop::set_session(DesktopSession session) { desktop_ = Desktop(desktop_.parts(), std::move(session)); }

void FakeDesktop::set_accessibility_status(const AccessibilityStatus& status) {
  accessibility.set_state(status);  // its part: the bus and the toolkit setting
  keystrokes.set_available(status.keys_injectable);
  input_tap.set_available(status.input_watchable);
}

void FakeDesktop::set_trusted(bool trusted) {
  AccessibilityState state = accessibility.state();
  if (trusted) {
    state.bus_reachable = state.bus_enabled = true;
    keystrokes.set_available(true);
    input_tap.set_available(true);
  } else {
    state.bus_enabled = false;
  }
  accessibility.set_state(state);
}

}  // namespace velto
