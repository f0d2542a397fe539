/*
 * Turns a logical key with modifiers into fake X key events, and undoes them at key-up. post_key()
 * is the entry: it takes mutex_, connects on first use and goes to press() or release(), so the
 * private methods rely on the lock being held. press() stores what it did for the key in held_,
 * and release() works from that record, which is why the modifiers passed with a key-up are not
 * used. While keys are posted, events for modifier keys are announced to the shared InputState
 * before they are sent.
 */
#include "platform/linux/x11/xtest_keys.hpp"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "platform/linux/input/keymap.hpp"

namespace velto::x11 {
namespace {

// Modifier bits that change what a key does in applications. Lock (Caps Lock)
// and Mod2 (Num Lock) are latched states, not held keys, and are left alone.
constexpr unsigned kChordModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod3Mask | Mod4Mask | Mod5Mask;

// A keycode that no layout group uses, free to carry a missing keysym.
std::optional<unsigned> find_spare_keycode(Display* d) {
  int min_kc = 0, max_kc = 0;
  XDisplayKeycodes(d, &min_kc, &max_kc);
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
  if (!syms) return std::nullopt;
  std::optional<unsigned> spare;
  // Searches from the highest keycode down; a keycode qualifies when all of its per entries are
  // NoSymbol. The table starts at min_kc, so with min_kc 8 and per 7, entry 3 of keycode 10 is at
  // (10 - 8) * 7 + 3 = 17.
  for (int kc = max_kc; kc >= min_kc && !spare; --kc) {
    bool empty = true;
    for (int i = 0; i < per && empty; ++i) empty = syms[(kc - min_kc) * per + i] == NoSymbol;
    if (empty) spare = static_cast<unsigned>(kc);
  }
  XFree(syms);
  return spare;
}

struct ModifierInfo {
  unsigned mask_of[256] = {};  // modifier bits each keycode sets
};

ModifierInfo read_modifier_map(Display* d) {
  ModifierInfo info;
  XModifierKeymap* map = XGetModifierMapping(d);
  if (!map) return info;
  for (int mod = 0; mod < 8; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      // The map is eight rows of max_keypermod keycodes, with 0 for an unused slot, and the row
      // number is the bit number of the core masks. Row 3 gives 1 << 3 = 8, which is Mod1Mask.
      KeyCode kc = map->modifiermap[mod * map->max_keypermod + k];
      if (kc) info.mask_of[kc] |= 1u << mod;
    }
  }
  XFreeModifiermap(map);
  return info;
}

}  // namespace

std::optional<KeyLocation> find_keysym(Display* d, KeySym sym) {
  XkbStateRec state{};
  XkbGetState(d, XkbUseCoreKbd, &state);
  int min_kc = 0, max_kc = 0;
  XDisplayKeycodes(d, &min_kc, &max_kc);
  // Level is the outer loop so that an unshifted position on any key wins over a shifted one on a
  // lower keycode. Symbols found only at levels above these two count as missing, and press() then
  // maps them to a spare keycode.
  for (int level = 0; level < 2; ++level) {
    for (int kc = min_kc; kc <= max_kc; ++kc) {
      if (XkbKeycodeToKeysym(d, static_cast<KeyCode>(kc), state.group, level) == sym)
        return KeyLocation{static_cast<unsigned>(kc), level == 1};
    }
  }
  return std::nullopt;
}

KeyInjector::KeyInjector(std::string display_name, std::shared_ptr<InputState> state)
    : display_name_(std::move(display_name)), state_(std::move(state)) {}

KeyInjector::~KeyInjector() {
  // Never leave a key pressed behind.
  std::lock_guard lock(mutex_);
  if (!display_) return;
  for (auto& [key, held] : held_) {
    XTestFakeKeyEvent(display_.get(), held.keycode, False, CurrentTime);
    for (unsigned kc : held.added_modifiers) XTestFakeKeyEvent(display_.get(), kc, False, CurrentTime);
  }
  XSync(display_.get(), False);
}

std::expected<void, std::string> KeyInjector::connect() {
  if (display_) return {};
  display_ = open_display(display_name_);
  if (!display_) return std::unexpected("Cannot open X display");
  int event_base, error_base, major, minor;
  // A server without XTest still leaves connect() successful, so callers check xtest_ as well.
  // After a failed open display_ stays null and the next call tries again.
  xtest_ = XTestQueryExtension(display_.get(), &event_base, &error_base, &major, &minor);
  return {};
}

bool KeyInjector::available() {
  std::lock_guard lock(mutex_);
  return connect().has_value() && xtest_;
}

void KeyInjector::fake(unsigned keycode, bool down, bool is_modifier) {
  if (is_modifier) state_->expect_injected(keycode, down);
  XTestFakeKeyEvent(display_.get(), keycode, down ? True : False, CurrentTime);
}

std::expected<void, std::string> KeyInjector::post_key(Key key, Modifiers modifiers, bool down) {
  std::lock_guard lock(mutex_);
  if (auto ok = connect(); !ok) return ok;
  if (!xtest_) return std::unexpected("XTest extension not available");
  return down ? press(key, modifiers) : release(key);
}

std::expected<void, std::string> KeyInjector::press(Key key, Modifiers modifiers) {
  Display* d = display_.get();
  auto sym = keysym_for_key(key);
  if (!sym) return std::unexpected("No X keysym for the key " + std::string(key_name(key)));
  if (held_.contains(key)) return {};  // already down: a repeated down changes nothing

  Held held;
  auto location = find_keysym(d, *sym);
  if (location) {
    held.keycode = location->keycode;
  } else {
    auto spare = find_spare_keycode(d);
    if (!spare)
      return std::unexpected(std::string("The keyboard layout has no key for ") + XKeysymToString(*sym) +
                             " and no spare keycode");
    // Both levels get the same keysym, so the result does not depend on Shift and needs_shift can
    // stay false.
    KeySym pair[2] = {*sym, *sym};
    XChangeKeyboardMapping(d, static_cast<int>(*spare), 2, pair, 1);
    XSync(d, False);
    std::fprintf(stderr, "[Keyboard] The layout has no key for %s; mapped it to spare keycode %u\n",
                 XKeysymToString(*sym), *spare);
    held.keycode = *spare;
    held.spare_mapped = true;
    location = KeyLocation{*spare, false};
  }

  // Which modifier keys the chord wants.
  unsigned wanted_mask = location->needs_shift ? ShiftMask : 0;
  for (const ModifierKey& w : kModifierKeys)
    if (modifiers.has(w.modifier)) wanted_mask |= w.mask;

  const ModifierInfo mods = read_modifier_map(d);
  char keys[32] = {};
  XQueryKeymap(d, keys);
  unsigned held_mask = 0;
  for (unsigned kc = 8; kc < 256; ++kc) {
    // XQueryKeymap packs one bit per keycode: keycode 64 is bit 0 of byte 8.
    if (!(keys[kc / 8] & (1 << (kc % 8)))) continue;
    unsigned mask = mods.mask_of[kc] & kChordModifierMask;
    if (!mask) continue;
    // Example for Ctrl+V while the user holds Alt: wanted_mask is 4 and Alt's mask is 8, so 8 & ~4
    // is nonzero and Alt is released. A held Ctrl lands in held_mask instead; it is not pressed
    // again nor put in added_modifiers, so key-up leaves it down.
    if (mask & ~wanted_mask) {
      fake(kc, false, true);
      held.released_modifiers.push_back(kc);
    } else {
      held_mask |= mask;
    }
  }
  for (const ModifierKey& w : kModifierKeys) {
    if (!(wanted_mask & w.mask) || (held_mask & w.mask)) continue;
    KeyCode kc = XKeysymToKeycode(d, w.sym);
    if (!kc) continue;
    fake(kc, true, true);
    held.added_modifiers.push_back(kc);
  }
  fake(held.keycode, true, false);
  XSync(d, False);
  held_.emplace(key, std::move(held));
  return {};
}

std::expected<void, std::string> KeyInjector::release(Key key) {
  Display* d = display_.get();
  auto it = held_.find(key);
  if (it == held_.end()) {
    // A key-up without our key-down: release the key itself and nothing else.
    auto sym = keysym_for_key(key);
    if (!sym) return std::unexpected("No X keysym for the key " + std::string(key_name(key)));
    auto location = find_keysym(d, *sym);
    if (location) {
      fake(location->keycode, false, false);
      XSync(d, False);
    }
    return {};
  }
  Held held = std::move(it->second);
  held_.erase(it);
  // The key goes up first, so it is still released under the chord's modifiers, which then come up
  // in reverse order of pressing.
  fake(held.keycode, false, false);
  for (auto kc = held.added_modifiers.rbegin(); kc != held.added_modifiers.rend(); ++kc) fake(*kc, false, true);
  // Give the user back the modifiers they still hold.
  if (state_->tracking()) {
    for (unsigned kc : held.released_modifiers)
      if (state_->user_down(kc)) fake(kc, true, true);
  }
  XSync(d, False);
  if (held.spare_mapped) {
    // The application reads the mapping when the key arrives; wait a moment
    // before taking the keysym away again.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(d, static_cast<int>(held.keycode), 2, none, 1);
    XSync(d, False);
  }
  return {};
}

}  // namespace velto::x11
