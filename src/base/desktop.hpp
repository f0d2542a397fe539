#pragma once
// The few operating-system operations the flows need. Everything the core
// does to the user's desktop goes through this interface; implementations are
// X11 + AT-SPI and Wayland + AT-SPI (src/platform/linux) and the simulated
// desktop used by tests and velto-cli (src/platform/fake). Coordinates are
// global points, origin at the top-left corner of the primary screen, y
// downwards.
//
// The interface speaks the program's own vocabulary: keys and modifiers of
// base/keys.hpp, and typed accessibility questions about the focused element.
// A backend translates its platform's key events and accessibility answers
// into it in one place.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/desktop_session.hpp"
#include "base/keys.hpp"

namespace velto {

struct Point {
  double x = 0;
  double y = 0;
};
struct Size {
  double width = 0;
  double height = 0;
};
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};
// A text range in characters, as accessibility interfaces report selections.
struct TextRange {
  std::int64_t location = 0;
  std::int64_t length = 0;
};

struct Screen {
  Rect frame;          // whole screen
  Rect visible_frame;  // without panels, docks and menu bars
};

// Identity of an application window the user was working in.
struct AppIdentity {
  std::string id;    // stable identifier used to activate it again
  std::string name;  // human-readable (bundle identifier, WM_CLASS, ...)
};

// Opaque handle of an accessibility element, owned by the backend.
struct AxElement {
  std::shared_ptr<void> handle;
};

// Why an accessibility question has no usable answer. The codes are numbered
// as the flows print them ("AXError: {code}"); 0 means the question was
// answered without a value.
struct AxError {
  static constexpr int kFailure = -25200;
  static constexpr int kIllegalArgument = -25201;
  static constexpr int kInvalidElement = -25202;
  static constexpr int kCannotComplete = -25204;
  static constexpr int kAttributeUnsupported = -25205;
  static constexpr int kApiDisabled = -25211;
  static constexpr int kNoValue = -25212;
  static constexpr int kParameterizedAttributeUnsupported = -25213;

  int code = 0;
  // The element answered with a value of another kind than asked (a number
  // where text was asked, ...); code is 0 then.
  bool other_kind = false;

  static AxError of_other_kind() { return AxError{0, true}; }
};

template <typename T>
using AxAnswer = std::expected<T, AxError>;

// The two selections the flows watch: the clipboard (what a copy sets) and
// the primary selection (what selecting text sets, on desktops that have one).
enum class SelectionKind : std::uint8_t { Clipboard, Primary };

// A saved copy of every format the clipboard held, to put back later.
struct ClipboardSnapshot {
  virtual ~ClipboardSnapshot() = default;
};

// One input event observed system-wide, already in the program's key vocabulary.
enum class InputEventType : std::uint8_t {
  LeftMouseDown = 1,
  RightMouseDown = 3,
  MouseMoved = 5,
  KeyDown = 10,
  KeyUp = 11,
  FlagsChanged = 12,
  OtherMouseDown = 25,  // any other pointer button (middle, side buttons, wheel)
};
struct InputEvent {
  InputEventType type = InputEventType::KeyDown;
  Key key = Key::Other;  // the key pressed, released or changed (key and modifier events)
  Modifiers modifiers;   // the modifiers held after the event
  Point location;        // global point (mouse events)
};
// Pass: the event goes on untouched. Swallow: a key event is dropped; for a
// modifier change that presses Alt, the press is kept from acting as a lone
// Alt (a menu bar opening on its release) while applications still see Alt
// held.
enum class TapDecision : std::uint8_t { Pass, Swallow };
using TapCallback = std::function<TapDecision(const InputEvent&)>;

// What the desktop offers the accessibility the program needs, part by part,
// so the user can be told exactly what is missing.
struct AccessibilityStatus {
  bool bus_reachable = false;  // the session's accessibility bus answers
  bool bus_enabled = false;    // and accessibility is switched on for the session
  // The desktop's own setting that asks toolkits to expose accessibility
  // (GNOME-like desktops); nullopt where this desktop has no such setting.
  std::optional<bool> toolkit_setting;
  bool keys_injectable = false;  // keystrokes can be sent to applications
  bool input_watchable = false;  // keys and pointer can be watched system-wide
  bool operator==(const AccessibilityStatus&) const = default;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The session the desktop was found in at start; X11 with nothing missing
  // unless the backend says otherwise.
  virtual DesktopSession session() const { return {}; }

  // Clipboard text, byte for byte; nullopt when there is no usable text.
  virtual std::optional<std::string> read_clipboard_text() = 0;
  virtual std::expected<void, std::string> write_clipboard_text(const std::string& text) = 0;
  // Every format the clipboard holds, and its restore (images, rich text, ...).
  virtual std::unique_ptr<ClipboardSnapshot> snapshot_clipboard() = 0;
  virtual std::expected<void, std::string> restore_clipboard(const ClipboardSnapshot& snapshot) = 0;
  // The primary selection of desktops that have one (X11): the text the user
  // selected last; nullopt when there is none or it is not text.
  virtual std::optional<std::string> read_primary_text() = 0;
  virtual std::expected<void, std::string> write_primary_text(const std::string& text) = 0;
  // Whether a window of the frontmost application holds the primary
  // selection (its text was selected there).
  virtual bool frontmost_app_holds_primary() = 0;
  // How many times the selection got a new owner since the desktop started;
  // and the wait until that count passes `seen`, at most `bound`. True when
  // it changed. Replaces fixed pauses after a copy or a selection keystroke:
  // the wait ends as soon as the application acted.
  virtual std::uint64_t selection_changes(SelectionKind kind) = 0;
  virtual bool wait_for_selection_change(SelectionKind kind, std::uint64_t seen,
                                         std::chrono::milliseconds bound) = 0;
  // Called once as the program ends: a clipboard the program still serves
  // (one it restored) goes to a clipboard manager where one runs, else to a
  // helper that keeps serving its text, so the user's clipboard outlives the
  // program. Bounded in time; a desktop whose clipboard needs no owner does
  // nothing.
  virtual void keep_clipboard_after_exit() {}

  // Posts one key event to the focused application; the modifiers replace
  // those the user holds for this event (none: no modifier at all).
  virtual std::expected<void, std::string> post_key(Key key, Modifiers modifiers, bool down) = 0;

  // The application window in front, or nullopt; and its activation, which
  // returns once the window system handled it (or after a short bound).
  virtual std::optional<AppIdentity> frontmost_app() = 0;
  virtual void activate_app(const AppIdentity& app) = 0;

  // Accessibility: the element that has the keyboard focus, and what the
  // flows ask of it.
  virtual AxAnswer<AxElement> focused_element() = 0;
  // The selected text; empty when nothing is selected.
  virtual AxAnswer<std::string> selected_text(const AxElement& element) = 0;
  // The element's whole text (its value).
  virtual AxAnswer<std::string> text_value(const AxElement& element) = 0;
  // The selection in characters; an empty range at the caret without one.
  virtual AxAnswer<TextRange> selected_range(const AxElement& element) = 0;
  // Screen bounds of a text range (of the character at the caret for an
  // empty range).
  virtual AxAnswer<Rect> bounds_for_range(const AxElement& element, const TextRange& range) = 0;
  // Whether the element's text can be changed through accessibility (it
  // offers editable text and is editable now).
  virtual AxAnswer<bool> text_is_editable(const AxElement& element) = 0;
  // The element's text in a range of characters.
  virtual AxAnswer<std::string> text_in_range(const AxElement& element, const TextRange& range) = 0;
  // Replaces a range of characters of the element's text (an empty range
  // inserts at its location) and leaves the caret after the new text.
  virtual std::expected<void, AxError> replace_text(const AxElement& element, const TextRange& range,
                                                    const std::string& text) = 0;
  // The element's frame on screen.
  virtual AxAnswer<Point> element_position(const AxElement& element) = 0;
  virtual AxAnswer<Size> element_size(const AxElement& element) = 0;
  // Whether everything the flows need is there: accessibility switched on,
  // keystrokes and system-wide input.
  virtual bool accessibility_trusted() = 0;
  // The same, part by part, with the desktop setting that is no condition of
  // trust but that toolkits of some desktops wait for.
  virtual AccessibilityStatus accessibility_status() = 0;
  // Asks the system to grant accessibility: switches on what the program can
  // switch (the session's accessibility, the desktop's toolkit setting where
  // there is one) or shows the system's prompt.
  virtual void request_accessibility() = 0;

  // Where the pointer is. Where the system never tells (Wayland tells a
  // program the pointer's place only over its own windows), a fixed place
  // instead: the bottom centre of the usable area of the screen that holds
  // the focused window (else of the first screen). The placement uses this
  // point when the text's own place is unknown, and puts the panel above it
  // when there is no room below.
  virtual std::expected<Point, std::string> mouse_location() = 0;
  // False where mouse_location is that fixed place rather than the pointer:
  // a caret far from it then says nothing about the caret.
  virtual bool pointer_is_known() { return true; }
  // Screens in the system's order; the first is the primary screen.
  virtual std::vector<Screen> screens() = 0;

  // Runs the system-wide event tap on the calling thread and does not return
  // while it runs; each observed event is answered Pass or Swallow. Returns the
  // error text when the tap cannot be created.
  virtual std::expected<void, std::string> run_event_tap(TapCallback callback) = 0;
  // While true, key events may be swallowed (a backend that must grab the
  // keyboard to swallow keys grabs it only then).
  virtual void set_key_swallowing(bool enabled) = 0;
};

}  // namespace velto
