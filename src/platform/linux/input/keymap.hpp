#pragma once
// Translation between the program's key vocabulary (base/keys.hpp) and X11,
// in one place: keys, modifier keys and modifier state.
//
// Observed keys are translated by position (X keycode = evdev code + 8), so a
// layout with other letters still reports Return, the arrows and the letter
// block as such. Posted keys are translated through the keysym the key means
// on a US keyboard, looked up in the current layout.
#include <X11/X.h>
#include <X11/keysym.h>

#include <optional>

#include "base/keys.hpp"

namespace velto::x11 {

// The keysym a key stands for (lower-case letters, unshifted symbols);
// nullopt for Key::Other.
std::optional<KeySym> keysym_for_key(Key key);
// The kernel's (evdev) code of the key's place on a US keyboard; nullopt for
// Key::Other.
std::optional<unsigned> evdev_code_for_key(Key key);
// The key at an X keycode position (evdev keycodes); Key::Other for keys the
// vocabulary has no name for.
Key key_for_x_keycode(unsigned x_keycode);
// The key a keysym names when it means the same key in every layout (Return,
// Escape, Tab, Backspace, Delete, Insert, Space, the navigation block, the
// arrows, F1-F12, the keypad's Enter; Shift+Tab's ISO_Left_Tab is Tab);
// nullopt for the character keys, the keypad's others and the modifiers,
// whose place is what names them. A keymap that moves such a key (a
// remapped Escape; the keymap a virtual keyboard uploads, as typing tools
// do, which numbers its keys from the start) keeps its name this way.
std::optional<Key> layout_independent_key_for_keysym(KeySym sym);

// The modifiers of the vocabulary and the X modifier bit and key of each:
// Control, Shift, Alt (Mod1) and Super (Mod4).
struct ModifierKey {
  Modifier modifier;
  unsigned mask;  // bit of the X modifier state
  KeySym sym;     // the key pressed to hold it
};
inline constexpr ModifierKey kModifierKeys[] = {{Modifier::Shift, ShiftMask, XK_Shift_L},
                                                {Modifier::Control, ControlMask, XK_Control_L},
                                                {Modifier::Alt, Mod1Mask, XK_Alt_L},
                                                {Modifier::Super, Mod4Mask, XK_Super_L}};
// The X modifier-state bits that stand for a modifier of the vocabulary.
inline constexpr unsigned kVocabularyModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// The modifiers an X modifier state holds (Lock, Mod2 and the rest ignored).
Modifiers modifiers_for_x_state(unsigned state);
// The modifier a modifier key's keysym stands for; nullopt for other keys.
std::optional<Modifier> modifier_for_keysym(KeySym sym);

}  // namespace velto::x11
