#pragma once
// Keystrokes sent to the application that has the keyboard focus, in the
// program's key vocabulary (base/keys.hpp).
#include <expected>
#include <string>

#include "base/keys.hpp"

namespace velto {

class Keystrokes {
 public:
  virtual ~Keystrokes() = default;

  // Posts one key event to the focused application; the modifiers replace
  // those the user holds for this event (none: no modifier at all).
  virtual std::expected<void, std::string> post_key(Key key, Modifiers modifiers, bool down) = 0;
  // Whether keystrokes can be sent to applications here.
  virtual bool available() = 0;
};

}  // namespace velto
