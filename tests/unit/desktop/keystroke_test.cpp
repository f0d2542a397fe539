#include <gtest/gtest.h>

#include "base/background.hpp"
#include "desktop/key_chords.hpp"
#include "desktop/keyboard.hpp"
#include "platform/fake/fake_environment.hpp"

namespace velto {
namespace {

using namespace std::chrono_literals;

class KeystrokeTest : public ::testing::Test {
 protected:
  FakeEnvironment env;
};

TEST_F(KeystrokeTest, PressesAndReleasesTenMillisecondsApartThenPauses) {
  const std::uint64_t start = env.clock.now_millis();
  ASSERT_TRUE(simulate_keystroke(env.desktop, env.clock, key::V, kFlagCommand, 50));
  const auto keys = env.desktop.posted_keys();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_TRUE(keys[0].down);
  EXPECT_FALSE(keys[1].down);
  EXPECT_EQ(keys[0].flags, kFlagCommand);
  EXPECT_EQ(keys[1].at - keys[0].at, 10u);
  EXPECT_EQ(env.clock.now_millis() - start, 60u);
  EXPECT_FALSE(SIMULATING_KEYS.load());
  EXPECT_TRUE(env.desktop.held_keys().empty());
}

TEST_F(KeystrokeTest, FailuresNeverLeaveAKeyHeld) {
  struct Case {
    const char* name;
    int failing_key_ups;  // how many key-up posts fail before one succeeds
    bool key_down_fails;
    bool ok;
    const char* error_prefix;
  };
  const Case cases[] = {
      {"key down fails", 0, true, false, "Failed to post key-down event: "},
      {"one key up fails, the retry releases", 1, false, true, ""},
      {"key up keeps failing", 99, false, false, "Failed to post key-up event: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnvironment world;
    int failures_left = c.failing_key_ups;
    world.desktop.fail_key_posts([&](std::uint16_t, std::uint64_t, bool down) {
      if (down) return c.key_down_fails;
      return failures_left-- > 0;
    });
    const std::uint64_t start = world.clock.now_millis();
    auto result = simulate_keystroke(world.desktop, world.clock, key::C, kFlagControl, 100);
    EXPECT_EQ(result.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(result.error().rfind(c.error_prefix, 0), 0u) << result.error();
      // A failed keystroke skips its pause.
      EXPECT_LT(world.clock.now_millis() - start, 100u);
    }
    EXPECT_FALSE(SIMULATING_KEYS.load());
    if (c.failing_key_ups < 2) {
      EXPECT_TRUE(world.desktop.held_keys().empty());
    }
  }
}

TEST_F(KeystrokeTest, ChordTables) {
  struct Row {
    Chord chord;
    std::uint16_t key;
    std::uint64_t flags;
    std::uint32_t pause;
  };
  const ChordTable& mac = macos_chords();
  ASSERT_EQ(mac.selection_attempts().size(), 3u);
  const Row mac_rows[] = {
      {mac.paste, 9, 0x100000, 50},
      {mac.copy, 8, 0x100000, 100},
      {mac.select_attempts[0], 0, 0x60000, 50},
      {mac.select_attempts[1], 126, 0x120000, 50},
      {mac.select_to_text_start, 126, 0x120000, 50},
      {mac.select_attempts[2], 123, 0x120000, 50},
      {mac.collapse_selection, 124, 0, 50},
      {mac.terminal_line_start, 0, 0x40000, 30},
      {mac.terminal_kill_line, 40, 0x40000, 30},
  };
  const ChordTable& lin = linux_chords();
  ASSERT_EQ(lin.selection_attempts().size(), 2u);
  const Row linux_rows[] = {
      {lin.select_attempts[0], key::Home, kFlagShift, 50},
      {lin.select_attempts[1], key::Home, kFlagControl | kFlagShift, 50},
      {lin.select_to_text_start, key::Home, kFlagControl | kFlagShift, 50},
      {lin.copy, key::C, kFlagControl, 100},
      {lin.paste, key::V, kFlagControl, 50},
      {lin.collapse_selection, key::Right, 0, 50},
      {lin.terminal_line_start, key::A, kFlagControl, 30},
      {lin.terminal_kill_line, key::K, kFlagControl, 30},
      {lin.terminal_paste, key::V, kFlagControl | kFlagShift, 50},
  };
  int index = 0;
  for (const Row& row : mac_rows) {
    SCOPED_TRACE(index++);
    EXPECT_EQ(row.chord, (Chord{row.key, row.flags, row.pause}));
  }
  for (const Row& row : linux_rows) {
    SCOPED_TRACE(index++);
    EXPECT_EQ(row.chord, (Chord{row.key, row.flags, row.pause}));
  }
  EXPECT_EQ(&active_chords(), &linux_chords());
}

}  // namespace
}  // namespace velto
