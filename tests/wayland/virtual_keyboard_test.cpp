// The virtual keyboard: where keys are found in a layout (no compositor
// needed), and typing into a GTK entry and a terminal under a headless Sway.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/linux/wayland/data_control.hpp"
#include "platform/linux/wayland/virtual_keyboard.hpp"
#include "support.hpp"

namespace velto::wl {
namespace {

using namespace std::chrono_literals;
using wltest::sh;
using wltest::wait_until;

// A keymap compiled from explicit names (the environment does not count).
class Keymap {
 public:
  // A layout that does not compile leaves keymap_ null, so the tests assert get() before they use
  // the keymap.
  explicit Keymap(const char* layout) {
    context_ = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    xkb_rule_names names{"evdev", "pc105", layout, nullptr, nullptr};
    keymap_ = xkb_keymap_new_from_names(context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  }
  ~Keymap() {
    xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
  }
  xkb_keymap* get() const { return keymap_; }
  // Turns the modifier's index into a mask bit: index 0 gives 1u << 0 = 1. It reads the keymap,
  // which must have compiled.
  std::uint32_t shift() const { return 1u << xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_SHIFT); }

 private:
  xkb_context* context_;
  xkb_keymap* keymap_;
};

TEST(VirtualKeyboardKeys, EveryKeyHasItsOwnPlaceOnAUsKeyboard) {
  Keymap us("us");
  ASSERT_NE(us.get(), nullptr);
  // Relies on the Key values running from 0 without gaps, with Other last. Other stands for no
  // key, so it is left out here and must have no place.
  for (auto k = 0; k < static_cast<int>(Key::Other); ++k) {
    const Key key = static_cast<Key>(k);
    auto place = find_key(us.get(), key);
    ASSERT_TRUE(place.has_value()) << key_name(key);
    EXPECT_EQ(place->level_modifiers, 0u) << key_name(key) << " needs no modifier on its own keyboard";
  }
  EXPECT_EQ(find_key(us.get(), Key::Other), std::nullopt);
}

// Another layout: a key is found by what it types, at the level Shift gives.
TEST(VirtualKeyboardKeys, KeysAreFoundByWhatTheyTypeInTheLayout) {
  Keymap fr("fr"), de("de");
  ASSERT_NE(fr.get(), nullptr);
  ASSERT_NE(de.get(), nullptr);
  struct Case {
    const char* name;
    // Held by reference: a copied Keymap would unref the same xkb objects a second time.
    const Keymap& keymap;
    Key key;
    KeyPlace place;
  };
  // The codes are evdev ones, as on a US keyboard: 16 is the Q key, 30 the A key. Building the
  // table calls shift(), so both keymaps are asserted first.
  const Case cases[] = {
      {"fr: a sits where a US q is", fr, Key::A, {16, 0}},
      {"fr: q sits where a US a is", fr, Key::Q, {30, 0}},
      {"fr: 1 is the shifted & key", fr, Key::Digit1, {2, fr.shift()}},
      {"fr: Return stays in place", fr, Key::Return, {28, 0}},
      {"de: z sits where a US y is", de, Key::Z, {21, 0}},
      {"de: a slash is shifted 7", de, Key::Slash, {8, de.shift()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_key(c.keymap.get(), c.key), std::optional<KeyPlace>(c.place));
  }
}

class WaylandVirtualKeyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fails rather than skips, so a run without a compositor cannot pass unnoticed; a fatal
    // failure here also keeps the test body from running.
    if (!std::getenv("WAYLAND_DISPLAY") || !std::getenv("SWAYSOCK")) GTEST_FAIL() << "run under scripts/with-sway";
    ASSERT_TRUE(keyboard_.available()) << "the compositor offers no virtual keyboard";
  }
  // Press and release carry the same modifiers. A failed ASSERT returns from this helper only: the
  // release is skipped, but the calling test goes on.
  void press(Key key, Modifiers modifiers = {}) {
    ASSERT_TRUE(keyboard_.post_key(key, modifiers, true).has_value()) << key_name(key);
    ASSERT_TRUE(keyboard_.post_key(key, modifiers, false).has_value()) << key_name(key);
  }
  void type(const std::string& text) {
    for (auto [key, modifiers] : wltest::us_strokes(text)) press(key, modifiers);
  }
  // A failed read counts as empty text, so the polling callers simply try again.
  std::string clipboard() { return selections_.read_text().value_or(""); }

  // The session's layout, as the program reads it.
  VirtualKeyboard keyboard_{
      "", evdev::keymap_names_from_environment([](std::string_view name) -> std::optional<std::string> {
        // getenv needs a terminated string, which a string_view does not promise, hence the copy.
        // A variable set to nothing still counts as set.
        const char* value = std::getenv(std::string(name).c_str());
        return value ? std::optional<std::string>(value) : std::nullopt;
      })};
  DataControl selections_{"", {}};
};

// zenity's entry (GTK on Wayland) prints what it holds when Return accepts it.
TEST_F(WaylandVirtualKeyboard, TypesShiftedTextAndChordsIntoAGtkEntry) {
  wltest::Child zenity({"env", "GDK_BACKEND=wayland", "zenity", "--entry", "--title=velto-keys"});
  ASSERT_GT(zenity.pid(), 0);
  ASSERT_TRUE(wait_until(
      [] {
        // The command succeeds only once a window matches, so polling it both waits for the window
        // and focuses it.
        return sh("swaymsg '[title=\"velto-keys\"] focus' 2>/dev/null").find("\"success\": true") != std::string::npos;
      },
      15s))
      << "zenity's window did not appear";
  // The condition never holds, so this is a plain 300 ms pause.
  wltest::wait_until([] { return false; }, 300ms);  // the entry takes the keyboard focus

  type("Hello, World!");
  press(Key::A, Modifier::Control);
  press(Key::C, Modifier::Control);
  EXPECT_TRUE(wait_until([&] { return clipboard() == "Hello, World!"; }, 3s))
      << "Control+A, Control+C: " << clipboard();

  // Shift+Home selects back to the start; Control+X cuts it; Control+V puts it back.
  press(Key::End);
  // End has dropped the Control+A selection and put the caret last, so this selects all 13
  // characters.
  press(Key::Home, Modifier::Shift);
  // The clipboard still holds the same text from Control+C; without this the next wait would
  // succeed even if the cut did nothing.
  ASSERT_TRUE(selections_.write_text("replaced").has_value());
  press(Key::X, Modifier::Control);
  EXPECT_TRUE(wait_until([&] { return clipboard() == "Hello, World!"; }, 3s))
      << "Shift+Home, Control+X: " << clipboard();
  // Pasted twice, because a single copy would read the same as an entry that was never changed.
  press(Key::V, Modifier::Control);
  press(Key::V, Modifier::Control);
  press(Key::Return);
  EXPECT_EQ(zenity.output(10s), "Hello, World!Hello, World!\n");
}

// Two modifiers at once: a terminal (foot) pastes with Control+Shift+V.
TEST_F(WaylandVirtualKeyboard, ControlShiftVPastesIntoATerminal) {
  const std::string out = "/tmp/velto-wltest-foot-" + std::to_string(::getpid());
  // A file left under the same process id could satisfy the final check before the shell has
  // written anything.
  std::remove(out.c_str());
  wltest::Child foot({"foot", "--app-id=velto-keys-foot", "/bin/sh"});
  ASSERT_GT(foot.pid(), 0);
  ASSERT_TRUE(wait_until(
      [] {
        return sh("swaymsg '[app_id=\"velto-keys-foot\"] focus' 2>/dev/null").find("\"success\": true") !=
               std::string::npos;
      },
      15s))
      << "foot's window did not appear";
  // The text has no newline at its end, so the shell runs it only on the Return that follows the
  // paste.
  ASSERT_TRUE(selections_.write_text("echo pasted with the chord >" + out).has_value());
  press(Key::V, Modifier::Control | Modifier::Shift);
  press(Key::Return);
  // A missing file reads as empty, as does one the shell has opened but not yet filled, so both
  // keep the wait going.
  EXPECT_TRUE(wait_until([&] { return sh("cat " + out + " 2>/dev/null") == "pasted with the chord\n"; }, 10s))
      << "the shell did not run the pasted line";
  std::remove(out.c_str());
}

}  // namespace
}  // namespace velto::wl
