#pragma once
// Posts keystrokes to the focused client of a Wayland seat through the
// virtual-keyboard protocol (wlroots-family compositors), on a connection of
// this process's own.
//
// The keyboard's keymap is the session's layout (the XKB rule names the
// caller read, evdev::keymap_names_from_environment), compiled here and
// given to the compositor, which hands it to the client with the keys: a key
// is found by the keysym it stands for (base/keys.hpp means what it types on
// a US keyboard, as the X11 backend does), at the level Shift gives or none.
// The modifiers a chord asks for are pressed as keys around it and their
// state sent from this keyboard's own XKB state. The user's physical keys
// belong to another keyboard of the seat: a held Alt does not leak into the
// chord.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/keystrokes.hpp"
#include "platform/linux/input/evdev_decoder.hpp"
#include "platform/linux/wayland/held_chords.hpp"

struct xkb_keymap;

namespace velto::wl {

// Where a key is in a keymap: the evdev code of its place and the XKB
// modifiers (besides the chord's) its level needs.
struct KeyPlace {
  std::uint32_t evdev = 0;
  std::uint32_t level_modifiers = 0;
  friend bool operator==(const KeyPlace&, const KeyPlace&) = default;
};
// The place of a key in the keymap's first layout; a keysym the layout lacks
// falls back to the key's place on a US keyboard. nullopt for Key::Other.
std::optional<KeyPlace> find_key(xkb_keymap* keymap, Key key);

class VirtualKeyboard final : public Keystrokes {
 public:
  // display_name: the compositor's socket (empty: $WAYLAND_DISPLAY).
  VirtualKeyboard(std::string display_name, evdev::KeymapNames keymap,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
  ~VirtualKeyboard() override;
  VirtualKeyboard(const VirtualKeyboard&) = delete;
  VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

  // Whether the compositor lets this process post keys.
  bool available() override;
  std::expected<void, std::string> post_key(Key key, Modifiers modifiers, bool down) override;

  struct Session;

 private:
  std::expected<void, std::string> connect();  // with mutex_ held
  void release_all();                          // with mutex_ held

  std::string display_name_;
  evdev::KeymapNames keymap_names_;
  std::chrono::milliseconds timeout_;
  std::mutex mutex_;
  std::unique_ptr<Session> session_;
  HeldChords held_{HeldChords::Unwanted::Left};
};

}  // namespace velto::wl
