#pragma once
// Taps of the Option key (Alt), told apart from Option used as a modifier.
// The system-wide key listener and the local key monitor share one detector:
// the same rule for what a press and a release of Option are, and the same
// window within which two taps count together. Each keeps its own counts.
#include <atomic>
#include <cstdint>

#include "base/desktop.hpp"

namespace velto {

class TapDetector {
 public:
  static constexpr std::uint64_t kTapWindowMs = 500;

  // What a modifier change means for the Option key.
  enum class OptionChange : std::uint8_t {
    Held,      // Option is held after the change (pressed now or still)
    Released,  // Option was held and is not any more: a release
    None,      // Option was not held and is not
  };

  // Follows Option through one modifier change; `option_down` is the
  // caller's own record of whether Option is held.
  OptionChange follow_option(const InputEvent& event, std::atomic<bool>& option_down) const {
    if (event.modifiers.has(Modifier::Alt)) {
      option_down.store(true);
      return OptionChange::Held;
    }
    return option_down.exchange(false) ? OptionChange::Released : OptionChange::None;
  }

  // Whether a tap at `now` comes soon enough after one at `earlier` to count
  // with it. The difference is unsigned: a clock that went back counts as late.
  bool within_tap_window(std::uint64_t earlier, std::uint64_t now) const { return now - earlier <= kTapWindowMs; }
};

}  // namespace velto
