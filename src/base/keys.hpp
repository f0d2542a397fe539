#pragma once
// The program's own key vocabulary: the keys and modifiers the core reasons
// about, named after their place on the keyboard. The flows, the listeners,
// the chord tables and the tests speak only this; each desktop backend maps
// its platform's key events and key codes to it in one place (the X11
// keymap today).
//
// On a Mac keyboard Alt is the Option key and Super the Command key.
#include <cstdint>
#include <string>
#include <string_view>

namespace velto {

enum class Key : std::uint16_t {
  A,
  B,
  C,
  D,
  E,
  F,
  G,
  H,
  I,
  J,
  K,
  L,
  M,
  N,
  O,
  P,
  Q,
  R,
  S,
  T,
  U,
  V,
  W,
  X,
  Y,
  Z,
  Digit0,
  Digit1,
  Digit2,
  Digit3,
  Digit4,
  Digit5,
  Digit6,
  Digit7,
  Digit8,
  Digit9,
  Minus,
  Equal,
  BracketLeft,
  BracketRight,
  Backslash,
  Semicolon,
  Quote,
  Comma,
  Period,
  Slash,
  Grave,          // left of 1
  IntlBackslash,  // right of left Shift on ISO keyboards (section sign on a Mac)
  Return,
  Tab,
  Space,
  Backspace,  // deletes backwards ("delete" on a Mac)
  Delete,     // deletes forwards
  Escape,
  Insert,  // Help on a Mac keyboard
  Home,
  End,
  PageUp,
  PageDown,
  Left,
  Right,
  Up,
  Down,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  Keypad0,
  Keypad1,
  Keypad2,
  Keypad3,
  Keypad4,
  Keypad5,
  Keypad6,
  Keypad7,
  Keypad8,
  Keypad9,
  KeypadDecimal,
  KeypadPlus,
  KeypadMinus,
  KeypadMultiply,
  KeypadDivide,
  KeypadEquals,
  KeypadEnter,
  NumLock,  // Clear on a Mac keypad
  ShiftLeft,
  ShiftRight,
  ControlLeft,
  ControlRight,
  AltLeft,
  AltRight,
  SuperLeft,
  SuperRight,
  CapsLock,
  Other,  // a key this vocabulary has no name for
};

enum class Modifier : std::uint8_t {
  Control = 1 << 0,
  Shift = 1 << 1,
  Alt = 1 << 2,
  Super = 1 << 3,
};

// A set of modifiers, held together or asked for by a chord.
class Modifiers {
 public:
  constexpr Modifiers() = default;
  // A single modifier is a set of one, so `Modifier::Shift` reads as a set.
  constexpr Modifiers(Modifier modifier) : bits_(static_cast<std::uint8_t>(modifier)) {}

  constexpr bool has(Modifier modifier) const { return (bits_ & static_cast<std::uint8_t>(modifier)) != 0; }
  constexpr bool has_any(Modifiers other) const { return (bits_ & other.bits_) != 0; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr Modifiers with(Modifiers other) const { return from_bits(bits_ | other.bits_); }
  constexpr Modifiers without(Modifiers other) const { return from_bits(bits_ & ~other.bits_); }

  friend constexpr Modifiers operator|(Modifiers a, Modifiers b) { return a.with(b); }
  friend constexpr bool operator==(Modifiers, Modifiers) = default;

 private:
  static constexpr Modifiers from_bits(unsigned bits) {
    Modifiers set;
    set.bits_ = static_cast<std::uint8_t>(bits);
    return set;
  }
  std::uint8_t bits_ = 0;
};

constexpr Modifiers operator|(Modifier a, Modifier b) { return Modifiers(a) | Modifiers(b); }

// Every modifier, in the order their names are written.
inline constexpr Modifier kModifiers[] = {Modifier::Control, Modifier::Shift, Modifier::Alt, Modifier::Super};

// "A", "Return", "AltLeft", ... as the enumerators are spelled.
std::string_view key_name(Key key);
// "Control+Shift"; empty for no modifier.
std::string modifiers_text(Modifiers modifiers);
// A keystroke in words: "Control+Shift+V", "Right".
std::string keystroke_text(Key key, Modifiers modifiers);

}  // namespace velto
