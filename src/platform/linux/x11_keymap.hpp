#pragma once
// Translation between the core's key vocabulary (macOS virtual key codes,
// which name physical key positions of the ANSI keyboard) and X11.
//
// Observed keys are translated by position (X keycode = evdev code + 8), so a
// layout with other letters still reports Return, the arrows and the letter
// block as such. Posted keys are translated through the keysym the key means
// on a US keyboard, looked up in the current layout.
#include <X11/X.h>

#include <cstdint>
#include <optional>

namespace velto::x11 {

// The keysym a macOS key code stands for (lower-case letters, unshifted symbols).
std::optional<KeySym> keysym_for_mac_key(std::uint16_t mac_key);
// The macOS key code of the key at an X keycode position (evdev keycodes).
std::optional<std::uint16_t> mac_key_for_x_keycode(unsigned x_keycode);

}  // namespace velto::x11
