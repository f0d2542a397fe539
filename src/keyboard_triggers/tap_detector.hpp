#pragma once
// Taps of the Alt key, told apart from Alt used as a modifier. The
// system-wide key listener and the local key monitor share one detector: the
// same rule for what a press and a release of Alt are, and the same window
// within which two taps count together. Each keeps its own counts.
#include <atomic>
#include <cstdint>

#include "base/input_tap.hpp"

namespace velto {

class TapDetector {
 public:
  // Two taps count together when the second release comes at most this long
  // after the first.
  static constexpr std::uint64_t kTapWindowMs = 500;
  // A press held longer than this is Alt held, not tapped (a user who
  // holds Alt and changes their mind, or starts a drag with it).
  static constexpr std::uint64_t kLongestTapMs = 400;

  // What a modifier change means for the Alt key.
  enum class OptionChange : std::uint8_t {
    Pressed,   // Alt went down with this change
    Held,      // Alt was down and stays down (another modifier changed, or a repeat)
    Released,  // Alt was held and is not any more: a release
    None,      // Alt was not held and is not
  };

  // Follows Alt through one modifier change; `option_down` is the caller's
  // own record of whether Alt is held.
  OptionChange follow_option(const InputEvent& event, std::atomic<bool>& option_down) const {
    if (event.modifiers.has(Modifier::Alt)) {
      return option_down.exchange(true) ? OptionChange::Held : OptionChange::Pressed;
    }
    return option_down.exchange(false) ? OptionChange::Released : OptionChange::None;
  }

  // Whether a modifier other than Alt is held with it: Alt+Shift (the
  // usual layout switch), Control+Alt and Super+Alt are chords, never taps.
  static bool other_modifier_held(const InputEvent& event) {
    return event.modifiers.has_any(Modifier::Shift | Modifier::Control | Modifier::Super);
  }

  // Whether a tap at `now` comes soon enough after one at `earlier` to count
  // with it. The difference is unsigned: a clock that went back counts as late.
  bool within_tap_window(std::uint64_t earlier, std::uint64_t now) const { return now - earlier <= kTapWindowMs; }

  // Whether Alt pressed at `pressed` and released at `released` was a tap
  // rather than held. A clock that went back counts as held.
  bool short_enough(std::uint64_t pressed, std::uint64_t released) const { return released - pressed <= kLongestTapMs; }
};

}  // namespace velto
