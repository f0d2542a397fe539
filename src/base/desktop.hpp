#pragma once
// The few operating-system operations the flows need. Everything the core
// does to the user's desktop goes through this interface; implementations are
// X11 + AT-SPI (src/platform/linux) and the simulated desktop used by tests
// and velto-cli (src/platform/fake). Coordinates are global points, origin at
// the top-left corner of the primary screen, y downwards.
//
// Key vocabulary: macOS virtual key codes and CoreGraphics modifier flag bits
// (Command 0x100000, Control 0x40000, Shift 0x20000, Option 0x80000). A
// backend translates its own key events into this vocabulary and back.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velto {

inline constexpr std::uint64_t kFlagCommand = 0x100000;
inline constexpr std::uint64_t kFlagControl = 0x40000;
inline constexpr std::uint64_t kFlagShift = 0x20000;
inline constexpr std::uint64_t kFlagOption = 0x80000;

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

// A value of an accessibility attribute. Only the alternatives the flows read.
using AxValue = std::variant<std::monostate, std::string, double, bool, Point, Size, Rect,
                             TextRange, AxElement>;

// Accessibility error codes, as the flows print them ("AXError: {code}").
// 0 means the call succeeded but gave no value.
struct AxError {
  int code = 0;
};

// A saved copy of every format the clipboard held, to put back later.
struct ClipboardSnapshot {
  virtual ~ClipboardSnapshot() = default;
};

// One input event observed system-wide, already in the core's key vocabulary.
enum class InputEventType : std::uint8_t {
  LeftMouseDown = 1,
  RightMouseDown = 3,
  MouseMoved = 5,
  KeyDown = 10,
  KeyUp = 11,
  FlagsChanged = 12,
};
struct InputEvent {
  InputEventType type = InputEventType::KeyDown;
  std::uint16_t key_code = 0;  // macOS virtual key code (key events)
  std::uint64_t flags = 0;     // CoreGraphics flags held after the event
  Point location;              // global point (mouse events)
};
enum class TapDecision : std::uint8_t { Pass, Swallow };
using TapCallback = std::function<TapDecision(const InputEvent&)>;

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Clipboard text, byte for byte; nullopt when there is no usable text.
  virtual std::optional<std::string> read_clipboard_text() = 0;
  virtual std::expected<void, std::string> write_clipboard_text(const std::string& text) = 0;
  // Every format the clipboard holds, and its restore (images, rich text, ...).
  virtual std::unique_ptr<ClipboardSnapshot> snapshot_clipboard() = 0;
  virtual std::expected<void, std::string> restore_clipboard(const ClipboardSnapshot& snapshot) = 0;

  // Posts one key event to the focused application; flags replace the
  // modifiers the event carries (0: no modifier set by the program).
  virtual std::expected<void, std::string> post_key(std::uint16_t key_code, std::uint64_t flags,
                                                    bool down) = 0;

  // The application window in front, or nullopt; and its activation, which
  // returns once the window system handled it (or after a short bound).
  virtual std::optional<AppIdentity> frontmost_app() = 0;
  virtual void activate_app(const AppIdentity& app) = 0;

  // Accessibility queries on the focused element.
  virtual std::expected<AxElement, AxError> focused_element() = 0;
  virtual std::expected<AxValue, AxError> attribute(const AxElement& element,
                                                    const std::string& name) = 0;
  virtual std::expected<AxValue, AxError> parameterized_attribute(const AxElement& element,
                                                                  const std::string& name,
                                                                  const AxValue& parameter) = 0;
  virtual bool accessibility_trusted() = 0;
  // Asks the system to grant accessibility (shows a prompt or switches it on).
  virtual void request_accessibility() = 0;

  virtual std::expected<Point, std::string> mouse_location() = 0;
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
