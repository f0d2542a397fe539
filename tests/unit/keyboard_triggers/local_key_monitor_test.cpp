#include <gtest/gtest.h>

#include "desktop/key_chords.hpp"
#include "keyboard_triggers/local_key_monitor.hpp"
#include "platform/fake/fake_environment.hpp"

namespace velto {
namespace {

using namespace std::chrono_literals;

class LocalKeyMonitorTest : public ::testing::Test {
 protected:
  TapDecision feed(InputEventType type, Key key, Modifiers held) {
    return handle_local_event(env.app, InputEvent{type, key, held, {}});
  }
  void tap() {
    feed(InputEventType::FlagsChanged, Key::AltLeft, Modifier::Alt);
    feed(InputEventType::FlagsChanged, Key::AltLeft, {});
  }
  FakeEnvironment env;
};

TEST_F(LocalKeyMonitorTest, DoubleTapsMeasureBetweenConsecutiveReleases) {
  struct Case {
    std::vector<int> gaps_ms;  // before each tap after the first
    int expected;
  };
  const Case cases[] = {
      {{300}, 1},
      {{300, 300}, 1},       // the third tap starts a new count
      {{700}, 0},
      {{700, 300}, 1},
      {{300, 300, 300}, 2},
  };
  for (const Case& c : cases) {
    env.log.clear();
    TAP_COUNT.store(0);
    LAST_TAP_MS.store(0);
    tap();
    for (int gap : c.gaps_ms) {
      env.clock.advance(gap * 1ms);
      tap();
    }
    EXPECT_EQ(env.log.count("local-option-double-tap"), c.expected) << c.gaps_ms.size();
  }
}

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
  PREVIEW_VISIBLE.store(true);
  EXPECT_EQ(feed(InputEventType::KeyDown, Key::Return, {}), TapDecision::Swallow);
  EXPECT_EQ(feed(InputEventType::KeyDown, Key::Escape, {}), TapDecision::Swallow);
  EXPECT_EQ(feed(InputEventType::KeyDown, Key::A, {}), TapDecision::Pass);
  EXPECT_EQ(feed(InputEventType::KeyUp, Key::Return, {}), TapDecision::Pass);
  EXPECT_EQ(env.log.names(), (std::vector<std::string>{"local-enter", "local-escape"}));
}

TEST_F(LocalKeyMonitorTest, InstallsOnceOnTheShell) {
  // The headless shell offers no monitor: each installation attempt reports
  // that, so one report means one installation.
  testing::internal::CaptureStderr();
  start_local_monitor(env.app);
  start_local_monitor(env.app);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(MONITOR_INSTALLED.load());
  const std::string line = "Failed to install the local key monitor";
  const auto first = errors.find(line);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(errors.find(line, first + 1), std::string::npos);
}

}  // namespace
}  // namespace velto
