#pragma once
// A system-wide shortcut as a passive key grab on the X11 root window. The
// grab is taken for every combination of the lock modifiers (CapsLock,
// NumLock, ScrollLock), so the shortcut works whatever locks are on.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <X11/Xlib.h>

namespace velto::linux_shell {

struct Accelerator {
  unsigned int modifiers = 0;  // X11 modifier mask (ShiftMask, ControlMask, Mod1Mask, Mod4Mask)
  KeySym keysym = NoSymbol;
};
// "Control+Semicolon", "Ctrl+Shift+K", "Alt+F1", "Super+Space": modifiers
// (Control/Ctrl, Shift, Alt, Super) and one key named as an X keysym.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

// Every modifier mask to grab: the base modifiers with each subset of the locks.
std::vector<unsigned int> lock_variants(unsigned int modifiers, unsigned int num_lock_mask,
                                        unsigned int scroll_lock_mask);

class GlobalShortcuts {
 public:
  explicit GlobalShortcuts(Display* display);
  ~GlobalShortcuts();
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // Grabs the key; the handler runs for its press and its release.
  std::expected<void, std::string> add(std::string_view accelerator, std::function<void()> handler);
  // Called with every X event the toolkit sees; true when it was a shortcut.
  bool handle_event(const XEvent& event);

 private:
  struct Entry {
    KeyCode keycode;
    unsigned int modifiers;
    std::function<void()> handler;
  };
  Display* display_;
  unsigned int num_lock_mask_ = 0;
  unsigned int scroll_lock_mask_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace velto::linux_shell
