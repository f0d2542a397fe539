/*
 * Keeps, for each device, the set of pressed keys and an XKB state, and derives input events from
 * changes to them. create() compiles the keymap and finds out beforehand which keys act as
 * modifiers. feed() then sorts raw events into keys, buttons, wheel and motion, and key() updates
 * the device before it reports. After lost events feed() asks for a resync, and the caller must
 * answer with resync(), which replays the differences through key().
 */
#include "platform/linux/input/evdev_decoder.hpp"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>

#include "platform/linux/input/keymap.hpp"

namespace velto::evdev {
namespace {

// XKB keycodes are evdev codes shifted by 8 (the X server's convention).
constexpr std::uint32_t kXkbOffset = 8;

struct StateFree {
  void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
using StatePtr = std::unique_ptr<xkb_state, StateFree>;

// Buttons of a mouse or touchpad (BTN_LEFT ... BTN_TASK); the other BTN_
// codes are joysticks, pens and touch contacts, which are no clicks.
bool is_mouse_button(std::uint16_t code) { return code >= BTN_MOUSE && code < BTN_JOYSTICK; }
// Key codes go on after the buttons, from KEY_OK, so the first range stops just before it. What
// neither this nor is_mouse_button() matches is treated as a key.
bool is_other_button(std::uint16_t code) {
  return (code >= BTN_MISC && code < KEY_OK && !is_mouse_button(code)) ||
         (code >= BTN_TRIGGER_HAPPY && code <= BTN_TRIGGER_HAPPY40);
}

}  // namespace

// pressed and state describe the same keys and have to change together: pressed filters out
// repeats and finds differences, state tells the modifiers. Mouse buttons are in neither.
struct Decoder::Device {
  StatePtr state;
  std::bitset<KEY_CNT> pressed;
  bool dropping = false;        // after SYN_DROPPED, until the report ends
  bool moved_in_frame = false;  // pointer motion since the last SYN_REPORT
};

void Decoder::XkbFree::operator()(xkb_context* context) const { xkb_context_unref(context); }
void Decoder::XkbFree::operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }

// Defaulted here and not in the header, because destroying devices_ needs the complete Device
// type.
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

KeymapNames keymap_names_from_environment(const EnvironmentLookup& environment) {
  KeymapNames names;
  const auto set = [&](const char* variable, std::string& into) {
    const std::optional<std::string> value = environment(variable);
    if (value && !value->empty()) {
      into = *value;
      return true;
    }
    return false;
  };
  set("XKB_DEFAULT_RULES", names.rules);
  set("XKB_DEFAULT_MODEL", names.model);
  // A variant belongs to its layout: with only XKB_DEFAULT_VARIANT set, the layout stays "us" and
  // the variant is ignored, as it might not exist for "us".
  if (set("XKB_DEFAULT_LAYOUT", names.layout)) set("XKB_DEFAULT_VARIANT", names.variant);
  set("XKB_DEFAULT_OPTIONS", names.options);
  return names;
}

std::expected<Decoder, std::string> Decoder::create(const KeymapNames& names) {
  Decoder decoder;
  // The environment is read once, by keymap_names_from_environment.
  decoder.context_.reset(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  if (!decoder.context_) return std::unexpected("Cannot create an XKB context");
  const xkb_rule_names rule_names{names.rules.c_str(), names.model.c_str(), names.layout.c_str(), names.variant.c_str(),
                                  names.options.c_str()};
  decoder.keymap_.reset(xkb_keymap_new_from_names(decoder.context_.get(), &rule_names, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!decoder.keymap_) {
    return std::unexpected("The XKB keymap does not compile: rules " + names.rules + ", model " + names.model +
                           ", layout " + names.layout + ", variant " + names.variant + ", options " + names.options);
  }
  xkb_keymap* keymap = decoder.keymap_.get();
  const std::pair<Modifier, const char*> wanted[] = {{Modifier::Control, XKB_MOD_NAME_CTRL},
                                                     {Modifier::Shift, XKB_MOD_NAME_SHIFT},
                                                     {Modifier::Alt, XKB_MOD_NAME_ALT},
                                                     {Modifier::Super, XKB_MOD_NAME_LOGO}};
  for (const auto& [modifier, name] : wanted) {
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
    // A modifier the keymap lacks is left out, so it is never reported as held.
    if (index != XKB_MOD_INVALID) decoder.modifier_indices_.emplace_back(modifier, index);
  }
  // Which keys are modifier keys: each pressed alone on a fresh state.
  const xkb_keycode_t low = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap), kXkbOffset);
  // Both bounds keep keycode - kXkbOffset a valid index into modifier_key_: it can neither wrap
  // below 0 nor pass KEY_MAX, the last bit of the set.
  const xkb_keycode_t high = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), KEY_MAX + kXkbOffset);
  for (xkb_keycode_t keycode = low; keycode <= high; ++keycode) {
    // A new state for every key: on a shared one, Shift pressed by one probe would still be down
    // for the next, and ordinary keys would count as modifiers.
    StatePtr probe(xkb_state_new(keymap));
    if (!probe) continue;
    xkb_state_update_key(probe.get(), keycode, XKB_KEY_DOWN);
    for (const auto& [modifier, index] : decoder.modifier_indices_) {
      if (xkb_state_mod_index_is_active(probe.get(), index, XKB_STATE_MODS_DEPRESSED) > 0)
        decoder.modifier_key_.set(keycode - kXkbOffset);
    }
  }
  return decoder;
}

// Finds the device or creates it with nothing pressed, which is how feed() accepts an id that was
// never added. If XKB gives no state, keys are still tracked but add no modifiers.
Decoder::Device& Decoder::device(int id) {
  auto& slot = devices_[id];
  if (!slot) {
    slot = std::make_unique<Device>();
    slot->state.reset(xkb_state_new(keymap_.get()));
  }
  return *slot;
}

Modifiers Decoder::modifiers() const {
  Modifiers held;
  for (const auto& [id, device] : devices_) {
    if (!device->state) continue;
    for (const auto& [modifier, index] : modifier_indices_) {
      // Depressed means held down now, so latched or locked modifiers do not count. The call
      // returns -1 on an error, hence the comparison with 0.
      if (xkb_state_mod_index_is_active(device->state.get(), index, XKB_STATE_MODS_DEPRESSED) > 0)
        held = held | modifier;
    }
  }
  return held;
}

void Decoder::add_device(int id, std::span<const std::uint16_t> held) {
  // An id used again starts afresh. Keys still held under the old entry are forgotten without a
  // release event; remove_device() is the way to report them.
  devices_.erase(id);
  Device& added = device(id);
  for (std::uint16_t code : held) {
    if (code >= KEY_CNT || is_mouse_button(code) || is_other_button(code)) continue;
    added.pressed.set(code);
    if (added.state) xkb_state_update_key(added.state.get(), code + kXkbOffset, XKB_KEY_DOWN);
  }
}

// The one path by which a key change is reported, for live events and resyncs alike. The code must
// be below KEY_CNT, or the bitset throws. The state is updated before modifiers() is asked, so
// pressing Control reports Control as held and releasing it reports it gone.
void Decoder::key(Device& device, std::uint16_t code, bool down, std::vector<InputEvent>& out) {
  if (device.pressed.test(code) == down) return;  // a press already known, or a release of no press
  device.pressed.set(code, down);
  if (device.state) xkb_state_update_key(device.state.get(), code + kXkbOffset, down ? XKB_KEY_DOWN : XKB_KEY_UP);
  InputEvent event;
  event.key = x11::key_for_x_keycode(code + kXkbOffset);
  event.modifiers = modifiers();
  // With both Shift keys down, releasing one still gives FlagsChanged, with Shift among the
  // modifiers because the other key holds it.
  if (modifier_key_.test(code)) {
    event.type = InputEventType::FlagsChanged;
  } else {
    event.type = down ? InputEventType::KeyDown : InputEventType::KeyUp;
  }
  out.push_back(event);
}

// Called for presses only; button releases produce no event.
void Decoder::mouse_button(std::uint16_t code, std::vector<InputEvent>& out) const {
  InputEvent event;
  event.key = Key::Other;
  event.modifiers = modifiers();
  if (code == BTN_LEFT) {
    event.type = InputEventType::LeftMouseDown;
  } else if (code == BTN_RIGHT) {
    event.type = InputEventType::RightMouseDown;
  } else if (!event.modifiers.empty()) {
    // Other buttons matter only with a modifier held (Alt and the middle
    // button moving a window), as on X11.
    event.type = InputEventType::OtherMouseDown;
  } else {
    return;
  }
  out.push_back(event);
}

// Input events are mostly made at once, but motion waits for SYN_REPORT. On NeedsResync the caller
// should call resync() before it feeds this device's next event, or the stale keys stay in force.
FeedResult Decoder::feed(int id, const input_event& event, std::vector<InputEvent>& out) {
  Device& from = device(id);
  if (event.type == EV_SYN) {
    if (event.code == SYN_DROPPED) {
      // The kernel's buffer overflowed: what follows up to the report's end
      // is incomplete, and the device's state must be read again.
      from.dropping = true;
      from.moved_in_frame = false;
      return FeedResult::Done;
    }
    if (event.code != SYN_REPORT) return FeedResult::Done;
    // For example, after SYN_DROPPED a release of A is skipped, and this SYN_REPORT then requests
    // the real key list, in which A is missing.
    if (from.dropping) {
      from.dropping = false;
      return FeedResult::NeedsResync;
    }
    // REL_X and REL_Y of one report thus make a single MouseMoved, placed after the report's keys
    // and buttons.
    if (from.moved_in_frame) {
      from.moved_in_frame = false;
      InputEvent moved;
      moved.type = InputEventType::MouseMoved;
      moved.key = Key::Other;
      moved.modifiers = modifiers();
      out.push_back(moved);
    }
    return FeedResult::Done;
  }
  if (from.dropping) return FeedResult::Done;
  if (event.type == EV_KEY) {
    // The range check comes first because key() indexes bitsets with the code.
    if (event.code >= KEY_CNT || event.value == 2) return FeedResult::Done;  // the kernel's key repeat
    const bool down = event.value != 0;
    if (is_mouse_button(event.code)) {
      if (down) mouse_button(event.code, out);
    } else if (!is_other_button(event.code)) {
      key(from, event.code, down, out);
    }
    return FeedResult::Done;
  }
  if (event.type == EV_REL) {
    if (event.code == REL_X || event.code == REL_Y) {
      from.moved_in_frame = true;
    } else if ((event.code == REL_WHEEL || event.code == REL_HWHEEL) && event.value != 0 && !modifiers().empty()) {
      // A wheel step is a button on X11: with a modifier held it makes
      // that modifier a chord (Alt and the wheel), never a tap.
      out.push_back({InputEventType::OtherMouseDown, Key::Other, modifiers(), {}});
    }
    return FeedResult::Done;
  }
  if (event.type == EV_ABS && (event.code == ABS_X || event.code == ABS_Y)) from.moved_in_frame = true;
  return FeedResult::Done;
}

void Decoder::resync(int id, std::span<const std::uint16_t> held, std::vector<InputEvent>& out) {
  Device& synced = device(id);
  std::bitset<KEY_CNT> now;
  for (std::uint16_t code : held) {
    if (code < KEY_CNT && !is_mouse_button(code) && !is_other_button(code)) now.set(code);
  }
  // Releases go first so that a new press does not carry a modifier already let go. With Control
  // and A known and A and C held now, Control's release comes first, then C goes down without
  // Control, and A yields nothing. Within each pass the order is that of the codes, not of the
  // actual typing.
  for (std::size_t code = 0; code < KEY_CNT; ++code) {
    if (synced.pressed.test(code) && !now.test(code)) key(synced, static_cast<std::uint16_t>(code), false, out);
  }
  for (std::size_t code = 0; code < KEY_CNT; ++code) {
    if (now.test(code) && !synced.pressed.test(code)) key(synced, static_cast<std::uint16_t>(code), true, out);
  }
}

void Decoder::remove_device(int id, std::vector<InputEvent>& out) {
  // Without this check resync() would create the unknown device only to erase it.
  if (!devices_.contains(id)) return;
  // An empty list means nothing is held, so every pressed key is released. The entry must still
  // exist here, since key() updates its state.
  resync(id, {}, out);
  devices_.erase(id);
}

}  // namespace velto::evdev
