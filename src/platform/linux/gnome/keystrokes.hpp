#pragma once
// Keystrokes into the focused window of a GNOME session, where the program
// is an X11 client of the shell's Xwayland: XTest reaches the X11 windows
// only, so a native Wayland window gets its keys through the desktop
// portal's remote desktop (portal/remote_desktop.hpp), which the user
// allows once in the desktop's dialog.
//
// XTest stays the way into X11 windows even once the portal allows more: it
// needs no consent, it releases the modifiers the user still holds (the
// portal's keyboard adds to the user's, it cannot lift them), and it is
// ordered with the X11 selections the flows paste from.
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/keystrokes.hpp"
#include "platform/linux/x11/xtest_keys.hpp"

namespace velto::gnome {

// The portal's keyboard as the keystrokes use it (PortalRemoteDesktop in the
// program, a recording fake in the tests).
class RemoteKeyboard {
 public:
  virtual ~RemoteKeyboard() = default;
  virtual bool ready() const = 0;
  // Why keys cannot go now (the dialog is up, the user declined, ...).
  virtual std::string status_text() const = 0;
  // One key event, by its evdev keycode.
  virtual std::expected<void, std::string> key(unsigned evdev_code, bool down) = 0;
};

// Where a keysym is in the session's layout (x11::find_keysym on Xwayland's
// keymap, which mirrors the shell's); nullopt where the layout lacks it.
using KeysymLookup = std::function<std::optional<x11::KeyLocation>(KeySym)>;

// Key events through the portal, by evdev keycode: the key's keysym looked
// up in the layout (a layout without it: the key's place on a US keyboard,
// which shortcuts match in every layout), the chord's modifiers pressed
// around it and released after it.
class RemoteKeys final : public Keystrokes {
 public:
  RemoteKeys(RemoteKeyboard& keyboard, KeysymLookup lookup);
  std::expected<void, std::string> post_key(Key key, Modifiers modifiers, bool down) override;
  bool available() override { return keyboard_.ready(); }

 private:
  std::expected<unsigned, std::string> code_of(KeySym sym, std::optional<unsigned> us_place, bool& needs_shift);
  RemoteKeyboard& keyboard_;
  KeysymLookup lookup_;
  std::mutex mutex_;
  std::map<Key, std::vector<unsigned>> held_;  // the codes pressed for each key down, the key's last
};

// XTest while an X11 window has the focus, the portal's keys otherwise.
class Keystrokes final : public velto::Keystrokes {
 public:
  Keystrokes(velto::Keystrokes& xtest, velto::Keystrokes& remote, std::function<bool()> x11_window_in_front);
  std::expected<void, std::string> post_key(Key key, Modifiers modifiers, bool down) override;
  bool available() override { return xtest_.available() || remote_.available(); }

 private:
  velto::Keystrokes& xtest_;
  velto::Keystrokes& remote_;
  std::function<bool()> x11_window_in_front_;
  std::mutex mutex_;
  std::map<Key, velto::Keystrokes*> pressed_by_;  // a key goes up where it went down
};

}  // namespace velto::gnome
