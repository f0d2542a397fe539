/*
 * Feeds key events to the local key monitor inside a fake environment and reads the results from
 * two places: the returned TapDecision, which says whether the key is passed on or swallowed, and
 * the log, which names the events raised. Tests either use the fixture's env or build a new
 * FakeEnvironment for each table row, since the monitor's state lives in the environment and would
 * carry over. Time moves only where a test advances the fake clock.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "inline_mode/state.hpp"
#include "keyboard_triggers/local_key_monitor.hpp"
#include "platform/fake/fake_environment.hpp"

namespace velto {
namespace {

using namespace std::chrono_literals;

TapDecision feed_in(FakeEnvironment& world, InputEventType type, Key key, Modifiers held) {
  return world.state.local_key_monitor.handle_local_event(world.app, InputEvent{type, key, held, {}});
}

// One whole tap: a press whose modifiers include Alt, then a release without it. The clock is not
// advanced in between, so the gap a caller adds beforehand is exactly the distance between two
// releases.
void tap_in(FakeEnvironment& world) {
  feed_in(world, InputEventType::FlagsChanged, Key::AltLeft, Modifier::Alt);
  feed_in(world, InputEventType::FlagsChanged, Key::AltLeft, {});
}

class LocalKeyMonitorTest : public ::testing::Test {
 protected:
  TapDecision feed(InputEventType type, Key key, Modifiers held) { return feed_in(env, type, key, held); }
  void tap() { tap_in(env); }
  FakeEnvironment env;
};

// A completed pair uses up both taps, while a tap that comes too late becomes the first of a new
// pair. With gaps {700, 300} the second tap misses the first, then the third falls 300 ms after
// the second, giving one event. With {300, 300, 300} taps 1 and 2 pair up, then 3 and 4, giving
// two.
TEST_F(LocalKeyMonitorTest, DoubleTapsMeasureBetweenConsecutiveReleases) {
  struct Case {
    const char* name;
    std::vector<int> gaps_ms;  // before each tap after the first
    int expected;
  };
  const Case cases[] = {
      {"a pair", {300}, 1},
      {"the third tap starts a new count", {300, 300}, 1},
      {"500 ms apart, the edge of the tap window", {500}, 1},
      {"501 ms apart", {501}, 0},
      {"too far apart", {700}, 0},
      {"a late tap starts the next pair", {700, 300}, 1},
      {"two pairs", {300, 300, 300}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnvironment world;
    tap_in(world);
    for (int gap : c.gaps_ms) {
      world.clock.advance(gap * 1ms);
      tap_in(world);
    }
    EXPECT_EQ(world.log.count("local-option-double-tap"), c.expected);
  }
}

// A letter typed between press and release neither gets swallowed nor spoils the tap: that release
// is the first of the pair and the plain tap after it completes the double tap.
TEST_F(LocalKeyMonitorTest, OptionHeldWhileTypingStillCounts) {
  feed(InputEventType::FlagsChanged, Key::AltLeft, Modifier::Alt);
  EXPECT_EQ(feed(InputEventType::KeyDown, Key::A, Modifier::Alt), TapDecision::Pass);
  feed(InputEventType::FlagsChanged, Key::AltLeft, {});
  tap();
  EXPECT_EQ(env.log.count("local-option-double-tap"), 1);
}

TEST_F(LocalKeyMonitorTest, ReturnAndEscapeOnlyWhileThePreviewIsShown) {
  EXPECT_EQ(feed(InputEventType::KeyDown, Key::Return, {}), TapDecision::Pass);
  EXPECT_TRUE(env.log.names().empty());
  env.state.local_key_monitor.PREVIEW_VISIBLE.store(true);
  EXPECT_EQ(feed(InputEventType::KeyDown, Key::Return, {}), TapDecision::Swallow);
  EXPECT_EQ(feed(InputEventType::KeyDown, Key::Escape, {}), TapDecision::Swallow);
  EXPECT_EQ(feed(InputEventType::KeyDown, Key::A, {}), TapDecision::Pass);
  // Only key-down acts. The release of Return passes even with the preview shown, and the exact
  // log comparison below would catch a second "local-enter".
  EXPECT_EQ(feed(InputEventType::KeyUp, Key::Return, {}), TapDecision::Pass);
  EXPECT_EQ(env.log.names(), (std::vector<std::string>{"local-enter", "local-escape"}));
}

// The inline panel's own keys, where it holds the keyboard: they end it as
// the system-wide listener's would, and only while it is up.
TEST_F(LocalKeyMonitorTest, ReturnAndEscapeEndTheInlinePanel) {
  struct Case {
    const char* name;
    InlineState state;
    Key key;
    TapDecision decision;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"Return confirms an answer",
       InlineState::Preview,
       Key::Return,
       TapDecision::Swallow,
       {"inline-preview-confirm"}},
      {"Escape leaves the text", InlineState::Preview, Key::Escape, TapDecision::Swallow, {"inline-preview-cancel"}},
      {"Escape while loading", InlineState::Loading, Key::Escape, TapDecision::Swallow, {"inline-preview-cancel"}},
      {"Return while loading has nothing to confirm", InlineState::Loading, Key::Return, TapDecision::Pass, {}},
      {"other keys go to the page", InlineState::Preview, Key::A, TapDecision::Pass, {}},
      {"Tab moves to the next instruction",
       InlineState::Preview,
       Key::Tab,
       TapDecision::Swallow,
       {"inline-cycle-instruction"}},
      {"Tab while loading too", InlineState::Loading, Key::Tab, TapDecision::Swallow, {"inline-cycle-instruction"}},
      {"Tab without a panel", InlineState::Idle, Key::Tab, TapDecision::Pass, {}},
      {"no panel", InlineState::Idle, Key::Return, TapDecision::Pass, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnvironment world;
    // The state is stored directly as its underlying byte, so no session has to run.
    // PREVIEW_VISIBLE is left alone, so the outcome depends on the inline state.
    world.state.inline_session.INLINE_STATE.store(static_cast<std::uint8_t>(c.state));
    EXPECT_EQ(feed_in(world, InputEventType::KeyDown, c.key, {}), c.decision);
    // Compares the whole list, so a row with no events also proves that a passed key raised
    // nothing.
    EXPECT_EQ(world.log.names(), c.events);
  }
}

TEST_F(LocalKeyMonitorTest, InstallsOnceOnTheShell) {
  env.state.local_key_monitor.start(env.app);
  env.state.local_key_monitor.start(env.app);
  EXPECT_TRUE(env.state.local_key_monitor.MONITOR_INSTALLED.load());
  const auto calls = env.shell.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "set_local_key_monitor"), 1);
  // Installed, it sees the program's windows' keys.
  env.state.local_key_monitor.PREVIEW_VISIBLE.store(true);
  // Goes through the shell instead of calling the monitor directly, which shows that the handler
  // start() installed is really connected and that its decision gets back to the shell.
  EXPECT_EQ(env.shell.press_in_own_window(InputEvent{InputEventType::KeyDown, Key::Escape, {}, {}}),
            TapDecision::Swallow);
  EXPECT_EQ(env.log.names(), (std::vector<std::string>{"local-escape"}));
}

}  // namespace
}  // namespace velto
