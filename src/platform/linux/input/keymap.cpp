#include "platform/linux/input/keymap.hpp"

#include <array>
#include <cstddef>

namespace velto::x11 {
namespace {

struct KeyRow {
  Key key;
  unsigned evdev;  // linux/input-event-codes.h
  KeySym sym;      // what the key types on a US layout
};

// Every key of the vocabulary, in enum order.
constexpr KeyRow kKeys[] = {
    {Key::A, 30, XK_a},
    {Key::B, 48, XK_b},
    {Key::C, 46, XK_c},
    {Key::D, 32, XK_d},
    {Key::E, 18, XK_e},
    {Key::F, 33, XK_f},
    {Key::G, 34, XK_g},
    {Key::H, 35, XK_h},
    {Key::I, 23, XK_i},
    {Key::J, 36, XK_j},
    {Key::K, 37, XK_k},
    {Key::L, 38, XK_l},
    {Key::M, 50, XK_m},
    {Key::N, 49, XK_n},
    {Key::O, 24, XK_o},
    {Key::P, 25, XK_p},
    {Key::Q, 16, XK_q},
    {Key::R, 19, XK_r},
    {Key::S, 31, XK_s},
    {Key::T, 20, XK_t},
    {Key::U, 22, XK_u},
    {Key::V, 47, XK_v},
    {Key::W, 17, XK_w},
    {Key::X, 45, XK_x},
    {Key::Y, 21, XK_y},
    {Key::Z, 44, XK_z},
    {Key::Digit0, 11, XK_0},
    {Key::Digit1, 2, XK_1},
    {Key::Digit2, 3, XK_2},
    {Key::Digit3, 4, XK_3},
    {Key::Digit4, 5, XK_4},
    {Key::Digit5, 6, XK_5},
    {Key::Digit6, 7, XK_6},
    {Key::Digit7, 8, XK_7},
    {Key::Digit8, 9, XK_8},
    {Key::Digit9, 10, XK_9},
    {Key::Minus, 12, XK_minus},
    {Key::Equal, 13, XK_equal},
    {Key::BracketLeft, 26, XK_bracketleft},
    {Key::BracketRight, 27, XK_bracketright},
    {Key::Backslash, 43, XK_backslash},
    {Key::Semicolon, 39, XK_semicolon},
    {Key::Quote, 40, XK_apostrophe},
    {Key::Comma, 51, XK_comma},
    {Key::Period, 52, XK_period},
    {Key::Slash, 53, XK_slash},
    {Key::Grave, 41, XK_grave},
    {Key::IntlBackslash, 86, XK_less},
    {Key::Return, 28, XK_Return},
    {Key::Tab, 15, XK_Tab},
    {Key::Space, 57, XK_space},
    {Key::Backspace, 14, XK_BackSpace},
    {Key::Delete, 111, XK_Delete},
    {Key::Escape, 1, XK_Escape},
    {Key::Insert, 110, XK_Insert},
    {Key::Home, 102, XK_Home},
    {Key::End, 107, XK_End},
    {Key::PageUp, 104, XK_Prior},
    {Key::PageDown, 109, XK_Next},
    {Key::Left, 105, XK_Left},
    {Key::Right, 106, XK_Right},
    {Key::Up, 103, XK_Up},
    {Key::Down, 108, XK_Down},
    {Key::F1, 59, XK_F1},
    {Key::F2, 60, XK_F2},
    {Key::F3, 61, XK_F3},
    {Key::F4, 62, XK_F4},
    {Key::F5, 63, XK_F5},
    {Key::F6, 64, XK_F6},
    {Key::F7, 65, XK_F7},
    {Key::F8, 66, XK_F8},
    {Key::F9, 67, XK_F9},
    {Key::F10, 68, XK_F10},
    {Key::F11, 87, XK_F11},
    {Key::F12, 88, XK_F12},
    {Key::Keypad0, 82, XK_KP_0},
    {Key::Keypad1, 79, XK_KP_1},
    {Key::Keypad2, 80, XK_KP_2},
    {Key::Keypad3, 81, XK_KP_3},
    {Key::Keypad4, 75, XK_KP_4},
    {Key::Keypad5, 76, XK_KP_5},
    {Key::Keypad6, 77, XK_KP_6},
    {Key::Keypad7, 71, XK_KP_7},
    {Key::Keypad8, 72, XK_KP_8},
    {Key::Keypad9, 73, XK_KP_9},
    {Key::KeypadDecimal, 83, XK_KP_Decimal},
    {Key::KeypadPlus, 78, XK_KP_Add},
    {Key::KeypadMinus, 74, XK_KP_Subtract},
    {Key::KeypadMultiply, 55, XK_KP_Multiply},
    {Key::KeypadDivide, 98, XK_KP_Divide},
    {Key::KeypadEquals, 117, XK_KP_Equal},
    {Key::KeypadEnter, 96, XK_KP_Enter},
    {Key::NumLock, 69, XK_Num_Lock},
    {Key::ShiftLeft, 42, XK_Shift_L},
    {Key::ShiftRight, 54, XK_Shift_R},
    {Key::ControlLeft, 29, XK_Control_L},
    {Key::ControlRight, 97, XK_Control_R},
    {Key::AltLeft, 56, XK_Alt_L},
    {Key::AltRight, 100, XK_Alt_R},
    {Key::SuperLeft, 125, XK_Super_L},
    {Key::SuperRight, 126, XK_Super_R},
    {Key::CapsLock, 58, XK_Caps_Lock},
};

constexpr bool rows_in_enum_order() {
  for (std::size_t i = 0; i < std::size(kKeys); ++i) {
    if (static_cast<std::size_t>(kKeys[i].key) != i) return false;
  }
  return std::size(kKeys) == static_cast<std::size_t>(Key::Other);
}
static_assert(rows_in_enum_order(), "kKeys must list every Key but Other in enum order");

constexpr unsigned kEvdevOffset = 8;

constexpr auto kByEvdev = [] {
  std::array<Key, 256> table{};
  for (auto& key : table) key = Key::Other;
  for (const auto& row : kKeys) table[row.evdev] = row.key;
  return table;
}();

}  // namespace

std::optional<KeySym> keysym_for_key(Key key) {
  const auto index = static_cast<std::size_t>(key);
  if (index >= std::size(kKeys)) return std::nullopt;
  return kKeys[index].sym;
}

std::optional<unsigned> evdev_code_for_key(Key key) {
  const auto index = static_cast<std::size_t>(key);
  if (index >= std::size(kKeys)) return std::nullopt;
  return kKeys[index].evdev;
}

Key key_for_x_keycode(unsigned x_keycode) {
  if (x_keycode < kEvdevOffset || x_keycode - kEvdevOffset >= kByEvdev.size()) return Key::Other;
  return kByEvdev[x_keycode - kEvdevOffset];
}

std::optional<Key> layout_independent_key_for_keysym(KeySym sym) {
  switch (sym) {
    case XK_Return: return Key::Return;
    case XK_Tab:
    case XK_ISO_Left_Tab: return Key::Tab;
    case XK_space: return Key::Space;
    case XK_BackSpace: return Key::Backspace;
    case XK_Delete: return Key::Delete;
    case XK_Escape: return Key::Escape;
    case XK_Insert: return Key::Insert;
    case XK_Home: return Key::Home;
    case XK_End: return Key::End;
    case XK_Prior: return Key::PageUp;
    case XK_Next: return Key::PageDown;
    case XK_Left: return Key::Left;
    case XK_Right: return Key::Right;
    case XK_Up: return Key::Up;
    case XK_Down: return Key::Down;
    case XK_KP_Enter: return Key::KeypadEnter;
    default: break;
  }
  if (sym >= XK_F1 && sym <= XK_F12) return static_cast<Key>(static_cast<unsigned>(Key::F1) + (sym - XK_F1));
  return std::nullopt;
}

Modifiers modifiers_for_x_state(unsigned state) {
  Modifiers modifiers;
  for (const ModifierKey& each : kModifierKeys) {
    if (state & each.mask) modifiers = modifiers | each.modifier;
  }
  return modifiers;
}

std::optional<Modifier> modifier_for_keysym(KeySym sym) {
  switch (sym) {
    case XK_Shift_L:
    case XK_Shift_R: return Modifier::Shift;
    case XK_Control_L:
    case XK_Control_R: return Modifier::Control;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R: return Modifier::Alt;
    case XK_Super_L:
    case XK_Super_R: return Modifier::Super;
    default: return std::nullopt;
  }
}

}  // namespace velto::x11
