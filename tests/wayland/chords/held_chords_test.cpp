// The chords a keyboard of the program holds (platform/linux/wayland/
// held_chords.hpp), the keys recorded as they would be sent: no compositor.
#include "platform/linux/wayland/held_chords.hpp"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace velto::wl {
namespace {

// One key sent: its evdev code, down or up.
struct Sent {
  // Code 0 stands for no key sent here; it is kept for the kModifiersHeld marker.
  std::uint32_t evdev;
  bool down;
  friend bool operator==(const Sent&, const Sent&) = default;
};
// Lets a failed comparison print readable keys: KEY_V, code 47, shows as "47v" going down and
// "47^" going up.
std::ostream& operator<<(std::ostream& out, const Sent& s) { return out << s.evdev << (s.down ? "v" : "^"); }

Sent dn(std::uint32_t evdev) { return {evdev, true}; }
Sent up(std::uint32_t evdev) { return {evdev, false}; }

class HeldChordsTest : public ::testing::Test {
 protected:
  HeldChordsTest() {
    // Without environment names, the XKB default variables of the machine can't change the layout
    // that the tests count on.
    context_ = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const xkb_rule_names names{"evdev", "pc105", "us", nullptr, nullptr};
    keymap_ = xkb_keymap_new_from_names(context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  }
  ~HeldChordsTest() override {
    xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
  }
  // A constructor can't use ASSERT, so a keymap that failed to compile is caught here, before a
  // test body uses it.
  void SetUp() override { ASSERT_NE(keymap_, nullptr) << "the US layout does not compile"; }

  // Makes a modifier mask from Shift's index in this keymap: index 0 gives 1u << 0, which is 1.
  std::uint32_t shift_level() const { return 1u << xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_SHIFT); }

  // The keys one press sends, and whether modifiers_held ran before the key.
  std::vector<Sent> press(HeldChords& chords, Key key, std::uint32_t evdev, Modifiers modifiers,
                          std::uint32_t level = 0) {
    sent_.clear();
    // The last callback puts its marker in the same list as the keys, so a comparison also checks
    // that it ran after the modifiers and before the key.
    chords.press(key, evdev, level, modifiers, keymap_, record(), [this] { sent_.push_back({0, true}); });
    return sent_;
  }
  // Returns only what this release sent. modifier_up, when given, receives the result of release,
  // which tells whether a modifier key went up too.
  std::vector<Sent> release(HeldChords& chords, Key key, std::uint32_t evdev, bool* modifier_up = nullptr) {
    sent_.clear();
    const bool released = chords.release(key, evdev, record());
    if (modifier_up) *modifier_up = released;
    return sent_;
  }
  // The returned function appends to sent_ and doesn't clear it; a test that calls release_all
  // directly clears the list first.
  HeldChords::Send record() {
    return [this](std::uint32_t evdev, bool down) { sent_.push_back({evdev, down}); };
  }

  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  std::vector<Sent> sent_;
};

// {0, down}: where modifiers_held ran.
const Sent kModifiersHeld{0, true};

TEST_F(HeldChordsTest, PressesAChordsModifiersAroundItsKey) {
  struct Case {
    std::string name;
    Key key;
    std::uint32_t evdev;
    Modifiers modifiers;
    bool shift_level;
    HeldChords::Unwanted unwanted;
    std::vector<Sent> pressed, released;
  };
  // Modifiers come up in the reverse of the order they went down. In Control+Shift+V both the
  // chord and the level ask for Shift, yet its key is sent once.
  const std::vector<Case> cases = {
      {"a plain key", Key::V, KEY_V, {}, false, HeldChords::Unwanted::Left, {dn(KEY_V)}, {up(KEY_V)}},
      {"Control+V",
       Key::V,
       KEY_V,
       Modifier::Control,
       false,
       HeldChords::Unwanted::Left,
       {dn(KEY_LEFTCTRL), kModifiersHeld, dn(KEY_V)},
       {up(KEY_V), up(KEY_LEFTCTRL)}},
      {"a level Shift reaches",
       Key::A,
       KEY_A,
       {},
       true,
       HeldChords::Unwanted::Left,
       {dn(KEY_LEFTSHIFT), kModifiersHeld, dn(KEY_A)},
       {up(KEY_A), up(KEY_LEFTSHIFT)}},
      {"Control+Shift+V, each modifier once",
       Key::V,
       KEY_V,
       Modifier::Control | Modifier::Shift,
       true,
       HeldChords::Unwanted::Left,
       {dn(KEY_LEFTCTRL), dn(KEY_LEFTSHIFT), kModifiersHeld, dn(KEY_V)},
       {up(KEY_V), up(KEY_LEFTSHIFT), up(KEY_LEFTCTRL)}},
      {"where unwanted modifiers are released: both sides of each, first",
       Key::V,
       KEY_V,
       Modifier::Control,
       false,
       HeldChords::Unwanted::Released,
       {dn(KEY_LEFTCTRL), up(KEY_LEFTSHIFT), up(KEY_RIGHTSHIFT), up(KEY_LEFTALT), up(KEY_RIGHTALT), up(KEY_LEFTMETA),
        up(KEY_RIGHTMETA), kModifiersHeld, dn(KEY_V)},
       {up(KEY_V), up(KEY_LEFTCTRL)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldChords chords(c.unwanted);
    EXPECT_EQ(press(chords, c.key, c.evdev, c.modifiers, c.shift_level ? shift_level() : 0), c.pressed);
    bool modifier_up = false;
    EXPECT_EQ(release(chords, c.key, c.evdev, &modifier_up), c.released);
    // The key's own up is always in the list, so more than one event means that a modifier went up
    // as well.
    EXPECT_EQ(modifier_up, c.released.size() > 1);
  }
}

TEST_F(HeldChordsTest, OverlappingChordsShareAModifierKeyUntilTheLastLetsGo) {
  // Sharing must hold in both modes; with Released, the second press could otherwise let go of the
  // Control it shares.
  for (HeldChords::Unwanted unwanted : {HeldChords::Unwanted::Left, HeldChords::Unwanted::Released}) {
    SCOPED_TRACE(unwanted == HeldChords::Unwanted::Left ? "unwanted left" : "unwanted released");
    HeldChords chords(unwanted);
    press(chords, Key::A, KEY_A, Modifier::Control);
    // Control is held by the first chord: neither pressed again nor let go.
    const std::vector<Sent> second = press(chords, Key::B, KEY_B, Modifier::Control);
    EXPECT_EQ(std::count(second.begin(), second.end(), dn(KEY_LEFTCTRL)), 0);
    EXPECT_EQ(std::count(second.begin(), second.end(), up(KEY_LEFTCTRL)), 0);
    // Only the last event is compared, because the ones before it differ between the two modes.
    EXPECT_EQ(second.back(), dn(KEY_B));
    // Starts as true, so the false expected below must come from the release itself.
    bool modifier_up = true;
    EXPECT_EQ(release(chords, Key::A, KEY_A, &modifier_up), std::vector<Sent>{up(KEY_A)});
    EXPECT_FALSE(modifier_up);
    EXPECT_EQ(release(chords, Key::B, KEY_B, &modifier_up), (std::vector<Sent>{up(KEY_B), up(KEY_LEFTCTRL)}));
    EXPECT_TRUE(modifier_up);
    // Nothing is held any more: the next chord presses Control again.
    EXPECT_EQ(press(chords, Key::C, KEY_C, Modifier::Control).front(), dn(KEY_LEFTCTRL));
  }
}

TEST_F(HeldChordsTest, AModifierAnotherChordHoldsIsNotReleasedAsUnwanted) {
  HeldChords chords(HeldChords::Unwanted::Released);
  press(chords, Key::A, KEY_A, Modifier::Control);
  // The second chord wants no modifier, so in this mode it lets go of Shift and the others.
  // Control is left alone on both sides, since the first chord still holds it and an up would
  // break that chord.
  const std::vector<Sent> plain = press(chords, Key::B, KEY_B, {});
  EXPECT_EQ(std::count(plain.begin(), plain.end(), up(KEY_LEFTCTRL)), 0);
  EXPECT_EQ(std::count(plain.begin(), plain.end(), up(KEY_RIGHTCTRL)), 0);
  EXPECT_EQ(std::count(plain.begin(), plain.end(), up(KEY_LEFTSHIFT)), 1);
  EXPECT_EQ(plain.back(), dn(KEY_B));
}

TEST_F(HeldChordsTest, ARepeatedDownChangesNothingAndAStrayUpIsTheKeyAlone) {
  HeldChords chords(HeldChords::Unwanted::Released);
  press(chords, Key::V, KEY_V, Modifier::Control);
  // Empty means that the modifiers_held callback didn't run either, as its marker would be in the
  // list.
  EXPECT_TRUE(press(chords, Key::V, KEY_V, Modifier::Control).empty());
  // Released once, the key and its Control go up; a second up is the key alone.
  EXPECT_EQ(release(chords, Key::V, KEY_V), (std::vector<Sent>{up(KEY_V), up(KEY_LEFTCTRL)}));
  bool modifier_up = true;
  // The up is still sent for a key that isn't held, but Control was already let go and must not go
  // up a second time.
  EXPECT_EQ(release(chords, Key::V, KEY_V, &modifier_up), std::vector<Sent>{up(KEY_V)});
  EXPECT_FALSE(modifier_up);
}

TEST_F(HeldChordsTest, ReleasingAllLetsGoOfEveryKeyAndModifierOnce) {
  HeldChords chords(HeldChords::Unwanted::Left);
  press(chords, Key::A, KEY_A, Modifier::Control);
  press(chords, Key::B, KEY_B, Modifier::Control | Modifier::Alt);
  sent_.clear();
  EXPECT_TRUE(chords.release_all(record()));
  // Both chords hold Control, yet it is expected once; Alt belongs to the second chord alone.
  std::vector<Sent> expected = {up(KEY_A), up(KEY_B), up(KEY_LEFTCTRL), up(KEY_LEFTALT)};
  // The order in which release_all sends is left open, so both lists are sorted by key code before
  // they are compared.
  std::ranges::sort(expected, {}, &Sent::evdev);
  std::ranges::sort(sent_, {}, &Sent::evdev);
  EXPECT_EQ(sent_, expected);
  sent_.clear();
  // The first call emptied the chords, so the second sends nothing and returns false.
  EXPECT_FALSE(chords.release_all(record()));
  EXPECT_TRUE(sent_.empty());
  // After clear (a lost connection) nothing is held, and nothing was sent.
  press(chords, Key::A, KEY_A, Modifier::Control);
  sent_.clear();
  // Forgets the held keys without sending their ups, unlike release_all; the call after it finds
  // nothing left to release.
  chords.clear();
  EXPECT_FALSE(chords.release_all(record()));
  EXPECT_TRUE(sent_.empty());
}

}  // namespace
}  // namespace velto::wl
