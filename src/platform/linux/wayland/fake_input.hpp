#pragma once
// Posts keystrokes to the focused client through KWin's fake-input protocol
// (org_kde_kwin_fake_input, version 4 and later: keyboard keys), on a
// connection of this process's own. KWin offers no virtual keyboard; it
// offers fake input only to a program that a desktop entry names by the
// absolute path of its executable with
// `X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input` (the package's entry
// and the user tree's; see README).
//
// The keys go through KWin's own keyboard: its keymap is the seat's, which
// KWin hands this connection's wl_keyboard, and a key is found there by the
// keysym it stands for (base/keys.hpp means what it types on a US keyboard)
// at the level Shift gives or none, as the virtual keyboard finds it. The
// modifiers a chord asks for are pressed as keys around it. KWin keeps one
// modifier state for all keyboards, so the modifier keys a chord does not
// ask for are released first (both sides): a shortcut's Ctrl or Alt still
// held by the user does not leak into it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/keystrokes.hpp"
#include "platform/linux/input/evdev_decoder.hpp"
#include "platform/linux/wayland/held_chords.hpp"

namespace velto::wl {

// What to do where KWin refuses fake input to this program: the entry line it
// needs and the executable it must name.
std::string fake_input_refused_text(const std::string& executable);

class FakeInputKeyboard final : public Keystrokes {
 public:
  // display_name: the compositor's socket (empty: $WAYLAND_DISPLAY);
  // keymap: the layout to assume where the seat has no keyboard to tell KWin's.
  FakeInputKeyboard(std::string display_name, evdev::KeymapNames keymap,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
  ~FakeInputKeyboard() override;
  FakeInputKeyboard(const FakeInputKeyboard&) = delete;
  FakeInputKeyboard& operator=(const FakeInputKeyboard&) = delete;

  // Whether KWin lets this process post keys.
  bool available() override;
  std::expected<void, std::string> post_key(Key key, Modifiers modifiers, bool down) override;
  // Why not, when not (the compositor's answer or the entry it needs).
  std::string unavailable_reason();
  // False when KWin does not offer this process its fake input at all: no
  // desktop entry grants it (what the user can change).
  bool offered();

  struct Session;

 private:
  std::expected<void, std::string> connect();  // with mutex_ held
  void release_all();                          // with mutex_ held

  std::string display_name_;
  evdev::KeymapNames keymap_names_;
  std::chrono::milliseconds timeout_;
  std::mutex mutex_;
  std::unique_ptr<Session> session_;
  bool offered_ = true;  // whether the last connection found the fake input offered
  // KWin keeps one modifier state for all keyboards: unwanted ones let go.
  HeldChords held_{HeldChords::Unwanted::Released};
};

}  // namespace velto::wl
