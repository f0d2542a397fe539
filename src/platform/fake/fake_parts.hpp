#pragma once
// The fakes of the desktop's capabilities, each acting on the simulated
// world (fake_world.hpp) and recording there what the program did, each with
// the faults and settings of its own capability. FakeDesktop assembles one
// of each; a test may put its own in place of any of them.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/accessibility_access.hpp"
#include "base/input_tap.hpp"
#include "base/keystrokes.hpp"
#include "base/screens.hpp"
#include "base/selections.hpp"
#include "base/windows.hpp"
#include "platform/fake/fake_world.hpp"

namespace velto {

// The world's clipboard and primary selection.
class FakeSelections final : public Selections {
 public:
  explicit FakeSelections(FakeWorld& world) : world_(world) {}

  std::optional<std::string> read_clipboard_text() override;
  std::expected<void, std::string> write_clipboard_text(const std::string& text) override;
  // None while the clipboard is unreadable (its owner does not answer).
  std::unique_ptr<ClipboardSnapshot> snapshot_clipboard() override;
  std::expected<void, std::string> restore_clipboard(const ClipboardSnapshot& snapshot) override;
  std::optional<std::string> read_primary_text() override;
  std::expected<void, std::string> write_primary_text(const std::string& text) override;
  bool frontmost_app_holds_primary() override;
  std::uint64_t changes(SelectionKind kind) override;
  // Answers at once when the selection changed; otherwise the clock sleeps
  // the whole bound (no application acts while the program waits).
  bool wait_for_change(SelectionKind kind, std::uint64_t seen, std::chrono::milliseconds bound) override;

  // Faults: reading or writing the clipboard fails.
  void set_clipboard_readable(bool readable);
  void set_clipboard_writable(bool writable);

 private:
  FakeWorld& world_;
  bool readable_ = true;  // guarded by the world's lock, as the two below
  bool writable_ = true;
};

// The system-wide tap: runs until stopped, the test playing the user
// through it.
class FakeInputTap final : public InputTap {
 public:
  explicit FakeInputTap(FakeWorld& world) : world_(world) {}

  std::expected<void, std::string> run(TapCallback callback) override;
  void set_key_swallowing(bool enabled) override;
  bool available() override;

  // Settings and faults.
  void set_available(bool available);
  void set_error(std::optional<std::string> error);  // run fails with it

  // Playing the user: delivers one input event to the running tap (Pass when
  // none runs), then to the frontmost application: an Alt press the tap
  // answers Swallow for is masked (it never acts as a lone Alt there), as the
  // X11 tap does.
  TapDecision deliver(const InputEvent& event);
  bool wait_until_running(std::chrono::milliseconds timeout);
  void stop();
  bool running() const;
  bool key_swallowing() const;

 private:
  FakeWorld& world_;
  std::condition_variable changed_;
  bool available_ = true;  // guarded by the world's lock, as the ones below
  std::optional<std::string> error_;
  bool swallowing_ = false;
  TapCallback callback_;
  bool running_ = false;
  bool stopping_ = false;
  bool alt_down_ = false;  // the user holds Alt
  bool alt_lone_ = false;  // ... and nothing else happened since it went down
};

// Keys posted to the frontmost application, which reacts to the chords of
// the world's table; the tap sees them too, as a real one does.
class FakeKeystrokes final : public Keystrokes {
 public:
  FakeKeystrokes(FakeWorld& world, FakeInputTap& tap) : world_(world), tap_(tap) {}

  std::expected<void, std::string> post_key(Key key, Modifiers modifiers, bool down) override;
  bool available() override;

  void set_available(bool available);
  // Fault: key posts for which the predicate holds fail (the key is not posted).
  void fail_key_posts(std::function<bool(Key key, Modifiers modifiers, bool down)> predicate);

 private:
  FakeWorld& world_;
  FakeInputTap& tap_;
  bool available_ = true;  // guarded by the world's lock, as the one below
  std::function<bool(Key, Modifiers, bool)> fail_;
};

// The world's applications: the one in front, and activating one.
class FakeWindows final : public Windows {
 public:
  explicit FakeWindows(FakeWorld& world) : world_(world) {}

  std::optional<AppIdentity> frontmost_app() override;
  void activate_app(const AppIdentity& app) override;
  // The names of the world's applications, in the order they were added.
  std::vector<std::string> open_app_ids() override;

 private:
  FakeWorld& world_;
};

// The pointer and the screens: one 1920x1080 screen with a 32-point bar at
// its top unless a test sets others.
class FakeScreens final : public Screens {
 public:
  explicit FakeScreens(FakeWorld& world) : world_(world) {}

  std::expected<Point, std::string> mouse_location() override;
  bool pointer_is_known() override;
  std::vector<Screen> screens() override;

  void set_mouse(std::expected<Point, std::string> location);
  // False: the mouse location is a stand-in, not the pointer (Wayland).
  void set_pointer_known(bool known);
  void set_screens(std::vector<Screen> screens);

 private:
  FakeWorld& world_;
  std::expected<Point, std::string> mouse_ = Point{400, 330};  // guarded by the world's lock, as the two below
  bool pointer_known_ = true;
  std::vector<Screen> screens_{Screen{Rect{0, 0, 1920, 1080}, Rect{0, 32, 1920, 1048}}};
};

// The session's accessibility: switched on, with no toolkit setting, unless
// a test sets otherwise.
class FakeAccessibility final : public AccessibilityAccess {
 public:
  explicit FakeAccessibility(FakeWorld& world) : world_(world) {}

  AccessibilityState state() override;
  // Switches on what the real desktop's request switches on: the session's
  // accessibility when its bus answers, and the toolkit setting where there is one.
  void request() override;

  void set_state(AccessibilityState state);
  int requests() const;

 private:
  FakeWorld& world_;
  AccessibilityState state_{.bus_reachable = true, .bus_enabled = true, .toolkit_setting = std::nullopt};
  int requests_ = 0;  // guarded by the world's lock, as the one above
};

}  // namespace velto
