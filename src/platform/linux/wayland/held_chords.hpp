#pragma once
// The keys a keyboard of this process holds down for the chords it posts,
// shared by the virtual keyboard and KWin's fake input (each sends the keys
// its own way). A chord presses its modifier keys (those it asks for and
// those the key's level needs) before the key and lets them go after it;
// each modifier key is counted by the chords holding it, so that chords that
// overlap press it once and release it with the last.
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "base/keys.hpp"

namespace velto::wl {

class HeldChords {
 public:
  using Send = std::function<void(std::uint32_t evdev, bool down)>;
  // What becomes of a modifier a chord neither asks for nor holds already:
  // left as it is, or released on both sides first (where the compositor
  // keeps one modifier state for all keyboards, a Ctrl the user still holds
  // would join the chord).
  enum class Unwanted { Left, Released };

  explicit HeldChords(Unwanted unwanted) : unwanted_(unwanted) {}

  // Presses `key` (the key at `evdev`, whose level needs `level_modifiers` of
  // `keymap`) with the chord's `modifiers`; nothing when it is down already.
  // `modifiers_held` runs between the chord's modifier keys and the key, when
  // it has any (a keyboard that tells the modifiers by an event of their own).
  void press(Key key, std::uint32_t evdev, std::uint32_t level_modifiers, Modifiers modifiers, xkb_keymap* keymap,
             const Send& send, const std::function<void()>& modifiers_held = {});
  // Releases `key` and then the modifier keys no other chord holds (a key-up
  // without this keyboard's key-down: the key at `evdev` alone). True when a
  // modifier key went up.
  bool release(Key key, std::uint32_t evdev, const Send& send);
  // Releases every key and modifier key held; true when there was any.
  bool release_all(const Send& send);
  // Holds nothing any more, sending nothing (the connection is gone).
  void clear();

 private:
  struct Held {
    std::uint32_t evdev = 0;
    std::vector<std::uint32_t> modifier_keys;  // evdev codes pressed for the chord
  };
  Unwanted unwanted_;
  std::map<Key, Held> held_;
  std::map<std::uint32_t, int> modifier_holds_;  // modifier key -> chords holding it
};

}  // namespace velto::wl
