/*
 * Turns keys and modifier sets into readable text. Key names come from a table indexed by the
 * enumerator's value, and two compile-time checks keep that table in step with the enum. A
 * keystroke is written as its modifiers in fixed order, then the key, joined by plus signs.
 */
#include "base/keys.hpp"

#include <array>
#include <cstddef>

namespace velto {
namespace {

struct KeyName {
  Key key;
  std::string_view name;
};

// A new Key needs its row at the same position here as in the enum, or the build stops at the
// assertions below.
constexpr KeyName kKeyNames[] = {
    {Key::A, "A"},
    {Key::B, "B"},
    {Key::C, "C"},
    {Key::D, "D"},
    {Key::E, "E"},
    {Key::F, "F"},
    {Key::G, "G"},
    {Key::H, "H"},
    {Key::I, "I"},
    {Key::J, "J"},
    {Key::K, "K"},
    {Key::L, "L"},
    {Key::M, "M"},
    {Key::N, "N"},
    {Key::O, "O"},
    {Key::P, "P"},
    {Key::Q, "Q"},
    {Key::R, "R"},
    {Key::S, "S"},
    {Key::T, "T"},
    {Key::U, "U"},
    {Key::V, "V"},
    {Key::W, "W"},
    {Key::X, "X"},
    {Key::Y, "Y"},
    {Key::Z, "Z"},
    {Key::Digit0, "Digit0"},
    {Key::Digit1, "Digit1"},
    {Key::Digit2, "Digit2"},
    {Key::Digit3, "Digit3"},
    {Key::Digit4, "Digit4"},
    {Key::Digit5, "Digit5"},
    {Key::Digit6, "Digit6"},
    {Key::Digit7, "Digit7"},
    {Key::Digit8, "Digit8"},
    {Key::Digit9, "Digit9"},
    {Key::Minus, "Minus"},
    {Key::Equal, "Equal"},
    {Key::BracketLeft, "BracketLeft"},
    {Key::BracketRight, "BracketRight"},
    {Key::Backslash, "Backslash"},
    {Key::Semicolon, "Semicolon"},
    {Key::Quote, "Quote"},
    {Key::Comma, "Comma"},
    {Key::Period, "Period"},
    {Key::Slash, "Slash"},
    {Key::Grave, "Grave"},
    {Key::IntlBackslash, "IntlBackslash"},
    {Key::Return, "Return"},
    {Key::Tab, "Tab"},
    {Key::Space, "Space"},
    {Key::Backspace, "Backspace"},
    {Key::Delete, "Delete"},
    {Key::Escape, "Escape"},
    {Key::Insert, "Insert"},
    {Key::Home, "Home"},
    {Key::End, "End"},
    {Key::PageUp, "PageUp"},
    {Key::PageDown, "PageDown"},
    {Key::Left, "Left"},
    {Key::Right, "Right"},
    {Key::Up, "Up"},
    {Key::Down, "Down"},
    {Key::F1, "F1"},
    {Key::F2, "F2"},
    {Key::F3, "F3"},
    {Key::F4, "F4"},
    {Key::F5, "F5"},
    {Key::F6, "F6"},
    {Key::F7, "F7"},
    {Key::F8, "F8"},
    {Key::F9, "F9"},
    {Key::F10, "F10"},
    {Key::F11, "F11"},
    {Key::F12, "F12"},
    {Key::Keypad0, "Keypad0"},
    {Key::Keypad1, "Keypad1"},
    {Key::Keypad2, "Keypad2"},
    {Key::Keypad3, "Keypad3"},
    {Key::Keypad4, "Keypad4"},
    {Key::Keypad5, "Keypad5"},
    {Key::Keypad6, "Keypad6"},
    {Key::Keypad7, "Keypad7"},
    {Key::Keypad8, "Keypad8"},
    {Key::Keypad9, "Keypad9"},
    {Key::KeypadDecimal, "KeypadDecimal"},
    {Key::KeypadPlus, "KeypadPlus"},
    {Key::KeypadMinus, "KeypadMinus"},
    {Key::KeypadMultiply, "KeypadMultiply"},
    {Key::KeypadDivide, "KeypadDivide"},
    {Key::KeypadEquals, "KeypadEquals"},
    {Key::KeypadEnter, "KeypadEnter"},
    {Key::NumLock, "NumLock"},
    {Key::ShiftLeft, "ShiftLeft"},
    {Key::ShiftRight, "ShiftRight"},
    {Key::ControlLeft, "ControlLeft"},
    {Key::ControlRight, "ControlRight"},
    {Key::AltLeft, "AltLeft"},
    {Key::AltRight, "AltRight"},
    {Key::SuperLeft, "SuperLeft"},
    {Key::SuperRight, "SuperRight"},
    {Key::CapsLock, "CapsLock"},
    {Key::Other, "Other"},
};

// The table is indexed by the key's value: every key once, in enum order.
constexpr bool names_in_enum_order() {
  for (std::size_t i = 0; i < std::size(kKeyNames); ++i) {
    // A through Z hold 0 to 25 and Digit0 holds 26, so a Digit0 row placed before Z would sit at
    // index 25 and fail here. A duplicated or skipped row shifts the rest and fails too.
    if (static_cast<std::size_t>(kKeyNames[i].key) != i) return false;
  }
  return true;
}
static_assert(names_in_enum_order(), "kKeyNames must list every Key in enum order");
// The order check alone would accept a table that merely stops early; comparing the length catches
// that. It relies on Other staying the last enumerator.
static_assert(std::size(kKeyNames) == static_cast<std::size_t>(Key::Other) + 1, "a Key has no name");

// Paired by index with kModifiers, so both arrays must keep the same order and length.
constexpr std::string_view kModifierNames[] = {"Control", "Shift", "Alt", "Super"};

}  // namespace

std::string_view key_name(Key key) {
  const auto index = static_cast<std::size_t>(key);
  // A value outside the enum, possible through a cast, gets the last row's name, "Other", instead
  // of reading past the table.
  return index < std::size(kKeyNames) ? kKeyNames[index].name : kKeyNames[std::size(kKeyNames) - 1].name;
}

std::string modifiers_text(Modifiers modifiers) {
  std::string text;
  // Walking kModifiers fixes the order of the names whatever order the set was built in: Shift |
  // Control still gives "Control+Shift".
  for (std::size_t i = 0; i < std::size(kModifiers); ++i) {
    if (!modifiers.has(kModifiers[i])) continue;
    if (!text.empty()) text += '+';
    text += kModifierNames[i];
  }
  return text;
}

std::string keystroke_text(Key key, Modifiers modifiers) {
  std::string text = modifiers_text(modifiers);
  // The plus sign is added only after a modifier: Period with Alt gives "Alt+Period", and without
  // one just "Period".
  if (!text.empty()) text += '+';
  text += key_name(key);
  return text;
}

}  // namespace velto
