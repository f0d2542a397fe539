#include "platform/linux/gnome/keystrokes.hpp"

#include <X11/keysym.h>

#include "base/concat.hpp"
#include "platform/linux/input/keymap.hpp"

namespace velto::gnome {
namespace {

// X keycodes are the kernel's plus 8.
constexpr unsigned kX11KeycodeOffset = 8;

// The modifiers' places on a US keyboard (the kernel's codes), where the
// layout has no key for them.
struct ModifierPlace {
  Modifier modifier;
  KeySym sym;
  unsigned us_code;
};
constexpr ModifierPlace kModifierPlaces[] = {{Modifier::Control, XK_Control_L, 29},
                                             {Modifier::Shift, XK_Shift_L, 42},
                                             {Modifier::Alt, XK_Alt_L, 56},
                                             {Modifier::Super, XK_Super_L, 125}};
constexpr unsigned kShiftCode = 42;

}  // namespace

RemoteKeys::RemoteKeys(RemoteKeyboard& keyboard, KeysymLookup lookup)
    : keyboard_(keyboard), lookup_(std::move(lookup)) {}

std::expected<unsigned, std::string> RemoteKeys::code_of(KeySym sym, std::optional<unsigned> us_place,
                                                         bool& needs_shift) {
  needs_shift = false;
  if (auto location = lookup_(sym); location && location->keycode >= kX11KeycodeOffset) {
    needs_shift = location->needs_shift;
    return location->keycode - kX11KeycodeOffset;
  }
  if (us_place) return *us_place;
  return std::unexpected(concat("The keyboard layout has no key for ", XKeysymToString(sym)));
}

std::expected<void, std::string> RemoteKeys::post_key(Key key, Modifiers modifiers, bool down) {
  std::lock_guard lock(mutex_);
  if (!keyboard_.ready()) return std::unexpected(keyboard_.status_text());
  if (!down) {
    auto held = held_.find(key);
    if (held == held_.end()) {
      // A key-up without our key-down: release the key itself and nothing else.
      auto sym = x11::keysym_for_key(key);
      if (!sym) return std::unexpected(concat("No X keysym for the key ", key_name(key)));
      bool shift = false;
      auto code = code_of(*sym, x11::evdev_code_for_key(key), shift);
      if (!code) return std::unexpected(code.error());
      return keyboard_.key(*code, false);
    }
    const std::vector<unsigned> codes = std::move(held->second);
    held_.erase(held);
    std::expected<void, std::string> outcome;
    for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
      auto released = keyboard_.key(*code, false);
      if (!released && outcome) outcome = released;  // every key still goes up
    }
    return outcome;
  }
  if (held_.contains(key)) return {};  // already down: a repeated down changes nothing
  auto sym = x11::keysym_for_key(key);
  if (!sym) return std::unexpected(concat("No X keysym for the key ", key_name(key)));
  bool needs_shift = false;
  auto code = code_of(*sym, x11::evdev_code_for_key(key), needs_shift);
  if (!code) return std::unexpected(code.error());
  std::vector<unsigned> codes;
  for (const ModifierPlace& place : kModifierPlaces) {
    const bool wanted = modifiers.has(place.modifier) || (place.us_code == kShiftCode && needs_shift);
    if (!wanted) continue;
    bool shifted = false;
    auto modifier_code = code_of(place.sym, place.us_code, shifted);
    codes.push_back(*modifier_code);  // a modifier always has its US place
  }
  codes.push_back(*code);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (auto pressed = keyboard_.key(codes[i], true); !pressed) {
      // What went down goes up again: no key is left pressed.
      for (std::size_t j = i; j-- > 0;) (void)keyboard_.key(codes[j], false);
      return pressed;
    }
  }
  held_.emplace(key, std::move(codes));
  return {};
}

Keystrokes::Keystrokes(velto::Keystrokes& xtest, velto::Keystrokes& remote, std::function<bool()> x11_window_in_front)
    : xtest_(xtest), remote_(remote), x11_window_in_front_(std::move(x11_window_in_front)) {}

std::expected<void, std::string> Keystrokes::post_key(Key key, Modifiers modifiers, bool down) {
  velto::Keystrokes* through = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!down) {
      if (auto pressed = pressed_by_.find(key); pressed != pressed_by_.end()) {
        through = pressed->second;
        pressed_by_.erase(pressed);
      }
    }
  }
  if (!through) through = x11_window_in_front_() ? &xtest_ : &remote_;
  auto posted = through->post_key(key, modifiers, down);
  if (posted && down) {
    std::lock_guard lock(mutex_);
    pressed_by_[key] = through;
  }
  if (!posted && through == &remote_) {
    return std::unexpected(concat("A native Wayland window has the focus, and ", posted.error()));
  }
  return posted;
}

}  // namespace velto::gnome
