#pragma once
// Posts keystrokes through XTest, translated to the current keyboard layout.
//
// A key's keysym is looked up in the layout's active group; a keysym the
// layout lacks is mapped onto a spare keycode for the keystroke and the
// mapping restored at key-up. Modifiers the user still holds (the Alt of the
// double tap) are released before the key goes down, so the application sees
// exactly the modifiers asked for, and pressed again at key-up if the user still
// holds them; modifiers the chord needs are pressed and released around it.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/keystrokes.hpp"
#include "platform/linux/x11/display.hpp"
#include "platform/linux/x11/input_state.hpp"

namespace velto::x11 {

// Where a keysym is in the layout's active group: its keycode, and whether
// it is that key's shifted level.
struct KeyLocation {
  unsigned keycode = 0;
  bool needs_shift = false;
};
std::optional<KeyLocation> find_keysym(Display* display, KeySym sym);

class KeyInjector final : public Keystrokes {
 public:
  KeyInjector(std::string display_name, std::shared_ptr<InputState> state);
  ~KeyInjector() override;
  // The server offers XTest.
  bool available() override;
  std::expected<void, std::string> post_key(Key key, Modifiers modifiers, bool down) override;

 private:
  struct Held {
    unsigned keycode = 0;
    std::vector<unsigned> added_modifiers;     // pressed for the chord
    std::vector<unsigned> released_modifiers;  // the user's, released for the chord
    bool spare_mapped = false;
  };
  std::expected<void, std::string> connect();
  std::expected<void, std::string> press(Key key, Modifiers modifiers);
  std::expected<void, std::string> release(Key key);
  void fake(unsigned keycode, bool down, bool is_modifier);

  std::string display_name_;
  std::shared_ptr<InputState> state_;
  std::mutex mutex_;
  DisplayPtr display_;
  bool xtest_ = false;
  std::map<Key, Held> held_;
};

}  // namespace velto::x11
