#include "platform/linux/wayland/virtual_keyboard.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstring>

#include "platform/linux/wayland/connection.hpp"
#include "platform/linux/input/keymap.hpp"
#include "virtual-keyboard-unstable-v1-client.h"

namespace velto::wl {
namespace {

constexpr std::uint32_t kXkbOffset = 8;  // XKB keycode = evdev code + 8

// Whether the key's level is reached with no modifier or Shift alone; the
// mask to hold for it goes to `mask`.
bool level_by_shift(xkb_keymap* keymap, xkb_keycode_t keycode, xkb_level_index_t level, std::uint32_t* mask) {
  const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
  xkb_mod_mask_t masks[8];
  const std::size_t n = xkb_keymap_key_get_mods_for_level(keymap, keycode, 0, level, masks, std::size(masks));
  for (std::size_t i = 0; i < n; ++i) {
    if (masks[i] == 0 || (shift != XKB_MOD_INVALID && masks[i] == (1u << shift))) {
      *mask = masks[i];
      return true;
    }
  }
  return false;
}

// The level of the keycode that types the keysym (levels Shift reaches).
std::optional<std::uint32_t> level_modifiers_for(xkb_keymap* keymap, xkb_keycode_t keycode, xkb_keysym_t sym) {
  const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, keycode, 0);
  for (xkb_level_index_t level = 0; level < levels; ++level) {
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap, keycode, 0, level, &syms) != 1 || syms[0] != sym) continue;
    std::uint32_t mask = 0;
    if (level_by_shift(keymap, keycode, level, &mask)) return mask;
  }
  return std::nullopt;
}

}  // namespace

std::optional<KeyPlace> find_key(xkb_keymap* keymap, Key key) {
  const auto us_sym = x11::keysym_for_key(key);
  const auto us_place = x11::evdev_code_for_key(key);
  if (!us_sym || !us_place) return std::nullopt;
  const auto sym = static_cast<xkb_keysym_t>(*us_sym);  // X and XKB keysyms are the same numbers
  // The key's own place first: a keysym on several keys (a digit on the
  // keypad too) keeps the one the vocabulary names.
  if (auto mask = level_modifiers_for(keymap, *us_place + kXkbOffset, sym)) return KeyPlace{*us_place, *mask};
  const xkb_keycode_t min = xkb_keymap_min_keycode(keymap), max = xkb_keymap_max_keycode(keymap);
  // Unshifted places before shifted ones.
  std::optional<KeyPlace> shifted;
  for (xkb_keycode_t keycode = std::max<xkb_keycode_t>(min, kXkbOffset); keycode <= max; ++keycode) {
    auto mask = level_modifiers_for(keymap, keycode, sym);
    if (!mask) continue;
    if (*mask == 0) return KeyPlace{keycode - kXkbOffset, 0};
    if (!shifted) shifted = KeyPlace{keycode - kXkbOffset, *mask};
  }
  if (shifted) return shifted;
  // The layout has no such keysym: the key's place, typing what it types here.
  return KeyPlace{*us_place, 0};
}

// The connection, the keyboard and its XKB state.
struct VirtualKeyboard::Session {
  DisplayPtr display;
  std::unique_ptr<Globals> globals;
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* manager = nullptr;
  zwp_virtual_keyboard_v1* keyboard = nullptr;
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;

  ~Session() {
    if (keyboard) zwp_virtual_keyboard_v1_destroy(keyboard);
    if (manager) zwp_virtual_keyboard_manager_v1_destroy(manager);
    if (seat) wl_seat_destroy(seat);
    globals.reset();
    if (display) wl_display_flush(display.get());
    if (state) xkb_state_unref(state);
    if (keymap) xkb_keymap_unref(keymap);
    if (context) xkb_context_unref(context);
  }

  bool broken() const { return wl_display_get_error(display.get()) != 0; }

  void key(std::uint32_t evdev, bool down) {
    zwp_virtual_keyboard_v1_key(keyboard, monotonic_ms(), evdev,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    xkb_state_update_key(state, evdev + kXkbOffset, down ? XKB_KEY_DOWN : XKB_KEY_UP);
  }

  void send_modifiers() {
    zwp_virtual_keyboard_v1_modifiers(keyboard, xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
                                      xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
                                      xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED),
                                      xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE));
  }

  // Gives the compositor the keymap through a sealed-size memory file.
  std::expected<void, std::string> upload_keymap() {
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!text) return std::unexpected("the keymap could not be written out");
    const std::size_t size = std::strlen(text) + 1;  // with its terminating NUL, as clients expect
    const int fd = memfd_create("velto-keymap", MFD_CLOEXEC);
    bool written = fd >= 0;
    for (std::size_t done = 0; written && done < size;) {
      const ssize_t n = ::write(fd, text + done, size - done);
      if (n <= 0)
        written = false;
      else
        done += static_cast<std::size_t>(n);
    }
    std::free(text);
    if (!written) {
      if (fd >= 0) ::close(fd);
      return std::unexpected("the keymap could not be put in a memory file");
    }
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(size));
    ::close(fd);  // the request carried a copy
    return {};
  }
};

VirtualKeyboard::VirtualKeyboard(std::string display_name, evdev::KeymapNames keymap, std::chrono::milliseconds timeout)
    : display_name_(std::move(display_name)), keymap_names_(std::move(keymap)), timeout_(timeout) {}

VirtualKeyboard::~VirtualKeyboard() {
  // Never leave a key pressed behind.
  std::lock_guard lock(mutex_);
  release_all();
}

void VirtualKeyboard::release_all() {
  if (!session_ || session_->broken()) return;
  if (held_.release_all([this](std::uint32_t evdev, bool down) { session_->key(evdev, down); }))
    session_->send_modifiers();
  roundtrip(session_->display.get(), timeout_);
}

std::expected<void, std::string> VirtualKeyboard::connect() {
  if (session_ && !session_->broken()) return {};
  if (session_) {  // the compositor closed the last one: start over
    std::fprintf(stderr, "[Keyboard] The Wayland connection broke; connecting again\n");
    session_.reset();
    held_.clear();
  }
  auto s = std::make_unique<Session>();
  s->display = connect_display(display_name_);
  if (!s->display) return std::unexpected("Cannot connect to the Wayland compositor");
  s->globals = Globals::list(s->display.get(), timeout_);
  if (!s->globals) return std::unexpected("The Wayland compositor did not answer");
  s->seat = static_cast<wl_seat*>(s->globals->bind(&wl_seat_interface, 1, 1));
  s->manager =
      static_cast<zwp_virtual_keyboard_manager_v1*>(s->globals->bind(&zwp_virtual_keyboard_manager_v1_interface, 1, 1));
  if (!s->seat || !s->manager) return std::unexpected("The compositor offers no virtual keyboard");
  // The names given are the whole layout: XKB reads no environment here.
  s->context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  if (!s->context) return std::unexpected("XKB could not start");
  const evdev::KeymapNames& n = keymap_names_;
  auto or_null = [](const std::string& v) { return v.empty() ? nullptr : v.c_str(); };
  const xkb_rule_names names{or_null(n.rules), or_null(n.model), or_null(n.layout), or_null(n.variant),
                             or_null(n.options)};
  s->keymap = xkb_keymap_new_from_names(s->context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!s->keymap)
    return std::unexpected("The keyboard layout " + n.layout + (n.variant.empty() ? "" : "(" + n.variant + ")") +
                           " does not compile");
  s->state = xkb_state_new(s->keymap);
  s->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(s->manager, s->seat);
  if (auto uploaded = s->upload_keymap(); !uploaded) return uploaded;
  // The compositor may refuse this client: that shows as an error on the
  // connection once it has handled the requests.
  if (!roundtrip(s->display.get(), timeout_))
    return std::unexpected(s->broken() ? "The compositor refused the virtual keyboard"
                                       : "The Wayland compositor did not answer");
  session_ = std::move(s);
  return {};
}

bool VirtualKeyboard::available() {
  std::lock_guard lock(mutex_);
  return connect().has_value();
}

std::expected<void, std::string> VirtualKeyboard::post_key(Key key, Modifiers modifiers, bool down) {
  std::lock_guard lock(mutex_);
  if (auto ok = connect(); !ok) return ok;
  Session& s = *session_;
  auto place = find_key(s.keymap, key);
  if (!place) return std::unexpected("No key for " + std::string(key_name(key)));

  const auto send = [&s](std::uint32_t evdev, bool key_down) { s.key(evdev, key_down); };
  // The compositor hears of the modifiers by an event of their own, after their keys.
  if (down)
    held_.press(key, place->evdev, place->level_modifiers, modifiers, s.keymap, send, [&s] { s.send_modifiers(); });
  else if (held_.release(key, place->evdev, send))
    s.send_modifiers();
  // Delivered before the call returns, as XTest's XSync does, and a refusal
  // shows here.
  if (!roundtrip(s.display.get(), timeout_))
    return std::unexpected(s.broken() ? "The compositor closed the virtual keyboard"
                                      : "The Wayland compositor did not answer");
  return {};
}

}  // namespace velto::wl
