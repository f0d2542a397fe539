#pragma once
// The keys and pointer events of every application, watched system-wide and
// already in the program's key vocabulary, each answered Pass or Swallow.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "base/geometry.hpp"
#include "base/keys.hpp"

namespace velto {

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
  // False where the tap cannot tell where a pointer event happened (the
  // devices of /dev/input move the pointer by steps and know no place):
  // `location` is then meaningless, and the listener asks the desktop
  // elsewhere, never on the tap's thread.
  bool location_known = true;
};
// Pass: the event goes on untouched. Swallow: a key event is dropped; for a
// modifier change that presses Alt, the press is kept from acting as a lone
// Alt (a menu bar opening on its release) while applications still see Alt
// held.
enum class TapDecision : std::uint8_t { Pass, Swallow };
using TapCallback = std::function<TapDecision(const InputEvent&)>;

class InputTap {
 public:
  virtual ~InputTap() = default;

  // Runs the tap on the calling thread and does not return while it runs;
  // each observed event is answered Pass or Swallow. Returns the error text
  // when the tap cannot be created.
  virtual std::expected<void, std::string> run(TapCallback callback) = 0;
  // While true, key events may be swallowed (a tap that must grab the
  // keyboard to swallow keys grabs it only then).
  virtual void set_key_swallowing(bool enabled) = 0;
  // Whether keys and pointer can be watched system-wide here.
  virtual bool available() = 0;
};

}  // namespace velto
