#pragma once
// A simulated desktop for tests: the simulated world (fake_world.hpp) with
// one fake of each capability acting on it, assembled into a Desktop. It
// stands wherever a Desktop is asked for; a test may put its own
// implementation of one capability in place of the fake (replace), the
// others staying as they are.
#include "base/desktop.hpp"
#include "desktop/permissions.hpp"
#include "platform/fake/fake_accessible_text.hpp"
#include "platform/fake/fake_parts.hpp"
#include "platform/fake/fake_world.hpp"

namespace velto {

class FakeDesktop final : public FakeWorld {
 public:
  explicit FakeDesktop(Clock& clock);

  // The fakes, each with the settings and faults of its capability.
  FakeSelections selections{*this};
  FakeInputTap input_tap{*this};
  FakeKeystrokes keystrokes{*this, input_tap};
  FakeWindows windows{*this};
  FakeAccessibleText accessible_text{*this};
  FakeScreens screens{*this};
  FakeAccessibility accessibility{*this};

  operator Desktop&() { return desktop_; }
  const DesktopSession& session() const { return desktop_.session(); }
  // Before the flows run: the desktop is assembled anew.
  void set_session(DesktopSession session);
  void replace(Selections& part) { replace(&Desktop::Parts::selections, part); }
  void replace(Keystrokes& part) { replace(&Desktop::Parts::keystrokes, part); }
  void replace(Windows& part) { replace(&Desktop::Parts::windows, part); }
  void replace(AccessibleText& part) { replace(&Desktop::Parts::accessible_text, part); }
  void replace(Screens& part) { replace(&Desktop::Parts::screens, part); }
  void replace(InputTap& part) { replace(&Desktop::Parts::input_tap, part); }
  void replace(AccessibilityAccess& part) { replace(&Desktop::Parts::accessibility, part); }

  // The parts of the accessibility status, set across the fakes that give
  // them (the accessibility, the keystrokes, the tap). Trusted: every part
  // there; untrusted: accessibility switched off.
  void set_accessibility_status(const AccessibilityStatus& status);
  void set_trusted(bool trusted);

 private:
  template <typename Part>
  void replace(Part* Desktop::Parts::*member, Part& part) {
    Desktop::Parts parts = desktop_.parts();
    parts.*member = &part;
    desktop_ = Desktop(parts, desktop_.session());
  }

  Desktop desktop_;
};

}  // namespace velto
