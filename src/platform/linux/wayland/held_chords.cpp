#include "platform/linux/wayland/held_chords.hpp"

#include <linux/input-event-codes.h>

namespace velto::wl {
namespace {

// A chord's modifier: the key pressed to hold it, the keys of both sides, and
// the XKB modifier it holds.
struct ChordModifier {
  Modifier modifier;
  std::uint32_t press;
  std::uint32_t sides[2];
  const char* xkb_name;
};
constexpr ChordModifier kChordModifiers[] = {
    {Modifier::Control, KEY_LEFTCTRL, {KEY_LEFTCTRL, KEY_RIGHTCTRL}, XKB_MOD_NAME_CTRL},
    {Modifier::Shift, KEY_LEFTSHIFT, {KEY_LEFTSHIFT, KEY_RIGHTSHIFT}, XKB_MOD_NAME_SHIFT},
    {Modifier::Alt, KEY_LEFTALT, {KEY_LEFTALT, KEY_RIGHTALT}, XKB_MOD_NAME_ALT},
    {Modifier::Super, KEY_LEFTMETA, {KEY_LEFTMETA, KEY_RIGHTMETA}, XKB_MOD_NAME_LOGO}};

}  // namespace

void HeldChords::press(Key key, std::uint32_t evdev, std::uint32_t level_modifiers, Modifiers modifiers,
                       xkb_keymap* keymap, const Send& send, const std::function<void()>& modifiers_held) {
  if (held_.contains(key)) return;  // already down: a repeated down changes nothing
  Held held{evdev, {}};
  for (const ChordModifier& m : kChordModifiers) {
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, m.xkb_name);
    const bool for_level = index != XKB_MOD_INVALID && (level_modifiers & (1u << index));
    if (modifiers.has(m.modifier) || for_level) {
      if (modifier_holds_[m.press]++ == 0) send(m.press, true);
      held.modifier_keys.push_back(m.press);
    } else if (unwanted_ == Unwanted::Released && !modifier_holds_.contains(m.press)) {
      // Not wanted: whatever holds it (the user's shortcut) lets go.
      for (std::uint32_t side : m.sides) send(side, false);
    }
  }
  if (!held.modifier_keys.empty() && modifiers_held) modifiers_held();
  send(evdev, true);
  held_.emplace(key, std::move(held));
}

bool HeldChords::release(Key key, std::uint32_t evdev, const Send& send) {
  auto it = held_.find(key);
  if (it == held_.end()) {
    send(evdev, false);
    return false;
  }
  send(it->second.evdev, false);
  bool released = false;
  for (auto m = it->second.modifier_keys.rbegin(); m != it->second.modifier_keys.rend(); ++m) {
    if (--modifier_holds_[*m] == 0) {
      modifier_holds_.erase(*m);
      send(*m, false);
      released = true;
    }
  }
  held_.erase(it);
  return released;
}

bool HeldChords::release_all(const Send& send) {
  const bool any = !held_.empty() || !modifier_holds_.empty();
  for (auto& [key, held] : held_) send(held.evdev, false);
  for (auto& [evdev, holds] : modifier_holds_)
    if (holds > 0) send(evdev, false);
  clear();
  return any;
}

void HeldChords::clear() {
  held_.clear();
  modifier_holds_.clear();
}

}  // namespace velto::wl
