#pragma once
// Turns the raw events of the kernel's input devices (/dev/input/event*) into
// the program's input events, the way the X11 tap reports them: a key that
// holds Control, Shift, Alt or Super is a modifier change (FlagsChanged with
// the modifiers held afterwards), any other key a KeyDown or KeyUp, the left
// and right buttons a mouse-down, other buttons and the wheel a mouse-down
// only while a modifier is held. Keys are named by their place on the
// keyboard (evdev code + 8 is the XKB keycode); which key holds which modifier
// comes from the session's XKB keymap through libxkbcommon, so a right Alt
// that is AltGr in the layout is no Alt here either.
//
// Several devices are merged as one keyboard: the modifiers held are those of
// every device together. The kernel's own key repeat (value 2) is ignored.
// Pure: no device is opened here; the reader feeds what it read.
#include <linux/input.h>

#include <bitset>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/input_tap.hpp"
#include "base/desktop_session.hpp"

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace velto::evdev {

// The XKB rule names a keymap is compiled from.
struct KeymapNames {
  std::string rules = "evdev";
  std::string model = "pc105";
  std::string layout = "us";
  std::string variant;
  std::string options;
};

// The session's layout as XKB_DEFAULT_RULES, _MODEL, _LAYOUT, _VARIANT and
// _OPTIONS give it; unset ones keep the defaults above (a variant only with a
// layout given).
KeymapNames keymap_names_from_environment(const EnvironmentLookup& environment);

// What one event did to the decoder besides the input events it produced.
enum class FeedResult : std::uint8_t {
  Done,
  // The device dropped events (SYN_DROPPED) and its report is over: read
  // the keys it holds now and hand them to resync().
  NeedsResync,
};

class Decoder {
 public:
  // The error names the rule names that did not compile.
  static std::expected<Decoder, std::string> create(const KeymapNames& names);
  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;
  ~Decoder();

  // A device starts to be read while it holds `held` (evdev key codes):
  // taken as the state, nothing is reported.
  void add_device(int device, std::span<const std::uint16_t> held = {});
  // One event of a device (added or not); the input events it makes are
  // appended to `out`. Mouse events carry no location: evdev has none.
  FeedResult feed(int device, const input_event& event, std::vector<InputEvent>& out);
  // The keys the device holds after it dropped events: what changed is
  // reported, releases first.
  void resync(int device, std::span<const std::uint16_t> held, std::vector<InputEvent>& out);
  // The device is gone: the keys it held are released (reported), so no
  // modifier stays held.
  void remove_device(int device, std::vector<InputEvent>& out);

  // The modifiers every device holds together.
  Modifiers modifiers() const;

 private:
  struct Device;
  struct XkbFree {
    void operator()(xkb_context* context) const;
    void operator()(xkb_keymap* keymap) const;
  };
  Decoder() = default;
  Device& device(int id);
  void key(Device& device, std::uint16_t code, bool down, std::vector<InputEvent>& out);
  void mouse_button(std::uint16_t code, std::vector<InputEvent>& out) const;

  std::unique_ptr<xkb_context, XkbFree> context_;
  std::unique_ptr<xkb_keymap, XkbFree> keymap_;
  // The vocabulary modifiers' indices in the keymap (Control, Shift, Mod1, Mod4).
  std::vector<std::pair<Modifier, std::uint32_t>> modifier_indices_;
  // Per evdev code: whether pressing the key alone holds a vocabulary
  // modifier (the X modifier map's view of it).
  std::bitset<KEY_CNT> modifier_key_;
  std::map<int, std::unique_ptr<Device>> devices_;
};

}  // namespace velto::evdev
