/*
 * Checks the tap detector's separate decisions: how Option moves between events, whether two times
 * are close enough, and whether another modifier turns Option into a chord. The detector is const
 * here, and the pressed state lives in an atomic flag that the caller owns and passes to each
 * follow_option call.
 */
#include <gtest/gtest.h>

#include "keyboard_triggers/tap_detector.hpp"

namespace velto {
namespace {

using Change = TapDetector::OptionChange;

TEST(TapDetectorTest, FollowsOptionThroughModifierChanges) {
  struct Step {
    Modifiers held;
    Change expected;
  };
  const Modifier Alt = Modifier::Alt, Shift = Modifier::Shift, Control = Modifier::Control;
  // The order matters, as each result depends on the flag left by the step before. Alt gives
  // Pressed when the flag is false but Held when it is already true, and an event without Alt
  // gives Released only after a press.
  const Step steps[] = {
      {{}, Change::None},           // a release never seen pressed
      {Shift, Change::None},        // other modifiers only
      {Alt, Change::Pressed},       // Option goes down
      {Alt, Change::Held},          // the press repeats
      {Alt | Shift, Change::Held},  // another modifier while it stays held
      {Shift, Change::Released},    // Option goes up, Shift stays
      {{}, Change::None},          {Alt | Control, Change::Pressed}, {{}, Change::Released},
  };
  const TapDetector detector;
  std::atomic<bool> option_down{false};
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(index++);
    const InputEvent event{InputEventType::FlagsChanged, Key::AltLeft, step.held, {}};
    EXPECT_EQ(detector.follow_option(event, option_down), step.expected);
    // The flag must be true after Pressed or Held and false after None or Released, ready for the
    // next event.
    EXPECT_EQ(option_down.load(), step.expected == Change::Pressed || step.expected == Change::Held);
  }
}

TEST(TapDetectorTest, TapWindowAndLongestTap) {
  const TapDetector detector;
  // Both limits are inclusive: 500 ms for the window between taps and 400 ms for the length of one
  // tap. The times are unsigned, so a plain subtraction with the later time one below the first
  // would wrap to a huge value instead of giving -1.
  const std::uint64_t first = 1'700'000'000'000;
  EXPECT_TRUE(detector.within_tap_window(first, first));
  EXPECT_TRUE(detector.within_tap_window(first, first + 500));
  EXPECT_FALSE(detector.within_tap_window(first, first + 501));
  EXPECT_FALSE(detector.within_tap_window(first, first - 1));  // a clock put back counts as late
  EXPECT_TRUE(detector.short_enough(first, first));
  EXPECT_TRUE(detector.short_enough(first, first + 400));
  EXPECT_FALSE(detector.short_enough(first, first + 401));
  EXPECT_FALSE(detector.short_enough(first, first - 1));  // a clock put back counts as held
}

TEST(TapDetectorTest, OtherModifiersMakeOptionAChord) {
  // Alt itself is never counted as the other modifier, and it need not be held: Shift alone
  // already gives true.
  const std::pair<Modifiers, bool> cases[] = {
      {Modifier::Alt, false},
      {{}, false},
      {Modifier::Alt | Modifier::Shift, true},
      {Modifier::Alt | Modifier::Control, true},
      {Modifier::Alt | Modifier::Super, true},
      {Modifier::Shift, true},
  };
  for (const auto& [held, chord] : cases) {
    const InputEvent event{InputEventType::FlagsChanged, Key::AltLeft, held, {}};
    EXPECT_EQ(TapDetector::other_modifier_held(event), chord);
  }
}

}  // namespace
}  // namespace velto
