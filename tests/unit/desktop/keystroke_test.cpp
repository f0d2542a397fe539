/*
 * Checks the sending of keystrokes and the words used for them. A simulated keystroke posts key
 * down, waits, posts key up and then pauses, and the fake desktop records the posts and the keys
 * still held. Failures are injected into single posts to show that a key is released whenever a
 * release can get through. The rest pins down the key chords of the Mac and Linux tables and the
 * text form of keys and modifiers, which the table checks rely on.
 */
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

// On the fake clock the key goes down at 0, comes up at 10, and the 50 ms pause ends at 60.
// SIMULATING_KEYS must be off again once the call returns.
TEST_F(KeystrokeTest, PressesAndReleasesTenMillisecondsApartThenPauses) {
  const std::uint64_t start = env.clock.now_millis();
  ASSERT_TRUE(simulate_keystroke(env.app, Key::V, Modifier::Super, 50));
  const auto keys = env.desktop.posted_keys();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_TRUE(keys[0].down);
  EXPECT_FALSE(keys[1].down);
  EXPECT_EQ(keys[0].key, Key::V);
  EXPECT_EQ(keys[0].modifiers, Modifier::Super);
  EXPECT_EQ(keys[1].at - keys[0].at, 10u);
  EXPECT_EQ(env.clock.now_millis() - start, 60u);
  EXPECT_FALSE(env.state.keyboard.SIMULATING_KEYS.load());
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
    // Returning true makes a post fail. Only key-up posts use up the counter, so with 1 the first
    // release fails and the retry gets through, while 99 outlasts the retries.
    world.desktop.keystrokes.fail_key_posts([&](Key, Modifiers, bool down) {
      if (down) return c.key_down_fails;
      return failures_left-- > 0;
    });
    const std::uint64_t start = world.clock.now_millis();
    // The pause of 100 is long enough to show in the elapsed time, so a failed call that ends
    // sooner has skipped it.
    auto result = simulate_keystroke(world.app, Key::C, Modifier::Control, 100);
    EXPECT_EQ(result.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(result.error().rfind(c.error_prefix, 0), 0u) << result.error();
      // A failed keystroke skips its pause.
      EXPECT_LT(world.clock.now_millis() - start, 100u);
    }
    // Holds on the failing paths too, or the program would go on taking real keys for its own.
    EXPECT_FALSE(world.state.keyboard.SIMULATING_KEYS.load());
    // With 99 failures no release ever gets through, so the key is still down and there is nothing
    // to check.
    if (c.failing_key_ups < 2) {
      EXPECT_TRUE(world.desktop.held_keys().empty());
    }
  }
}

TEST_F(KeystrokeTest, ChordTables) {
  struct Row {
    Chord chord;
    const char* keystroke;
    std::uint32_t pause;
  };
  // The Mac table in the Mac's words: Command is Super.
  const ChordTable& mac = macos_chords();
  // The counts come first because the rows below index select_attempts directly: the Mac has three
  // attempts, Linux two.
  ASSERT_EQ(mac.selection_attempts().size(), 3u);
  const Row mac_rows[] = {
      {mac.paste, "Super+V", 50},
      {mac.copy, "Super+C", 100},
      {mac.select_attempts[0], "Control+Shift+A", 50},
      {mac.select_attempts[1], "Shift+Super+Up", 50},
      {mac.select_to_text_start, "Shift+Super+Up", 50},
      {mac.select_attempts[2], "Shift+Super+Left", 50},
      {mac.collapse_selection, "Right", 50},
      {mac.terminal_line_start, "Control+A", 30},
      {mac.terminal_kill_line, "Control+K", 30},
      {mac.terminal_paste, "Super+V", 50},
  };
  // Terminals on Linux paste with Control+Shift+V, unlike other applications, so the two paste
  // chords differ here while on the Mac they are the same.
  const ChordTable& lin = linux_chords();
  ASSERT_EQ(lin.selection_attempts().size(), 2u);
  const Row linux_rows[] = {
      {lin.select_attempts[0], "Shift+Home", 50},
      {lin.select_attempts[1], "Control+Shift+Home", 50},
      {lin.select_to_text_start, "Control+Shift+Home", 50},
      {lin.copy, "Control+C", 100},
      {lin.paste, "Control+V", 50},
      {lin.collapse_selection, "Right", 50},
      {lin.terminal_line_start, "Control+A", 30},
      {lin.terminal_kill_line, "Control+K", 30},
      {lin.terminal_paste, "Control+Shift+V", 50},
  };
  // Runs on through both loops, so a failure traced as 0 to 9 is a Mac row and 10 to 18 a Linux
  // row.
  int index = 0;
  for (const Row& row : mac_rows) {
    SCOPED_TRACE(index++);
    EXPECT_EQ(keystroke_text(row.chord.key, row.chord.modifiers), row.keystroke);
    EXPECT_EQ(row.chord.pause_ms, row.pause);
  }
  for (const Row& row : linux_rows) {
    SCOPED_TRACE(index++);
    EXPECT_EQ(keystroke_text(row.chord.key, row.chord.modifiers), row.keystroke);
    EXPECT_EQ(row.chord.pause_ms, row.pause);
  }
  // Compares addresses: the keyboard must refer to the shared Linux table itself, not to an equal
  // copy.
  EXPECT_EQ(&env.state.keyboard.chords(), &linux_chords());  // unless a platform picks another
}

TEST(KeyVocabularyTest, NamesAndModifierSets) {
  EXPECT_EQ(key_name(Key::A), "A");
  EXPECT_EQ(key_name(Key::Return), "Return");
  EXPECT_EQ(key_name(Key::AltRight), "AltRight");
  EXPECT_EQ(key_name(Key::Other), "Other");
  EXPECT_EQ(key_name(static_cast<Key>(9999)), "Other");  // outside the enum

  // Combined in the reverse of the printed order, so the text cannot simply follow the order of
  // combination.
  const Modifiers all = Modifier::Super | Modifier::Alt | Modifier::Shift | Modifier::Control;
  EXPECT_EQ(modifiers_text(all), "Control+Shift+Alt+Super");  // always in this order
  EXPECT_EQ(modifiers_text({}), "");
  EXPECT_EQ(keystroke_text(Key::Right, {}), "Right");
  const Modifiers chord = Modifier::Control | Modifier::Shift;
  EXPECT_TRUE(chord.has(Modifier::Shift));
  EXPECT_FALSE(chord.has(Modifier::Alt));
  // One match is enough: Alt is missing from the chord, Control is in it.
  EXPECT_TRUE(chord.has_any(Modifier::Alt | Modifier::Control));
  EXPECT_EQ(chord.without(Modifier::Shift), Modifiers(Modifier::Control));
  // Taking away a modifier that is not there changes nothing.
  EXPECT_EQ(chord.without(Modifier::Super), chord);
  EXPECT_TRUE(chord.without(chord).empty());
  EXPECT_NE(Modifiers(Modifier::Control), Modifiers(Modifier::Super));  // Control+V is not Command+V
}

}  // namespace
}  // namespace velto
