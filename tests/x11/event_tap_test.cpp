// The system-wide event tap: XInput 2 observation and the swallowing grab,
// driven with xdotool against a zenity entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "keyboard_triggers/key_listener.hpp"
#include "platform/linux/x11/desktop.hpp"
#include "support.hpp"

using namespace velto;
using namespace velto::x11test;

namespace {

using Tap = TapRunner<std::shared_ptr<Desktop>, InputEvent, TapDecision>;

std::shared_ptr<Desktop> make_desktop() {
  X11DesktopOptions options;
  return make_x11_desktop(options);
}

std::vector<InputEvent> of_type(const std::vector<InputEvent>& events, InputEventType type) {
  std::vector<InputEvent> out;
  std::copy_if(events.begin(), events.end(), std::back_inserter(out),
               [&](const InputEvent& e) { return e.type == type; });
  return out;
}

// What the inline preview does: text keys swallowed unless Control or
// Super is held; everything else passes.
TapDecision swallow_text_keys(const InputEvent& e) {
  if (e.type != InputEventType::KeyDown && e.type != InputEventType::KeyUp) return TapDecision::Pass;
  return is_text_affecting_key(e.key, e.modifiers) ? TapDecision::Swallow : TapDecision::Pass;
}

struct EntryDialog {
  Child app{{"zenity", "--entry", "--title=velto-tap"}};
  unsigned long window = app.window();
  EntryDialog() {
    if (window) focus(window);
    pause_ms(300);
  }
};

}  // namespace

TEST(EventTap, AltTapsAreFlagsChangesAndTypingIsKeys) {
  auto desktop = make_desktop();
  Tap tap(desktop, [](const InputEvent&) { return TapDecision::Pass; });
  sh("xdotool key alt; sleep 0.1; xdotool key 108; sleep 0.1; xdotool type ab");
  ASSERT_TRUE(wait_until([&] { return of_type(tap.events(), InputEventType::KeyUp).size() >= 2; }));
  auto flags = of_type(tap.events(), InputEventType::FlagsChanged);
  ASSERT_EQ(flags.size(), 4u);
  EXPECT_EQ(flags[0].key, Key::AltLeft);
  EXPECT_EQ(flags[0].modifiers, Modifier::Alt);
  EXPECT_TRUE(flags[1].modifiers.empty());
  EXPECT_EQ(flags[2].key, Key::AltRight);  // keycode 108
  EXPECT_EQ(flags[2].modifiers, Modifier::Alt);
  EXPECT_TRUE(flags[3].modifiers.empty());
  auto downs = of_type(tap.events(), InputEventType::KeyDown);
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_EQ(downs[0].key, Key::A);
  EXPECT_EQ(downs[1].key, Key::B);
  EXPECT_TRUE(downs[0].modifiers.empty());
}

TEST(EventTap, ModifiersOfPostedChordsAreNotReportedAsModifierChanges) {
  auto desktop = make_desktop();
  Tap tap(desktop, [](const InputEvent&) { return TapDecision::Pass; });
  EntryDialog dialog;
  ASSERT_TRUE(desktop->keystrokes().post_key(Key::A, Modifier::Control | Modifier::Shift, true).has_value());
  ASSERT_TRUE(desktop->keystrokes().post_key(Key::A, Modifier::Control | Modifier::Shift, false).has_value());
  ASSERT_TRUE(wait_until([&] { return !of_type(tap.events(), InputEventType::KeyUp).empty(); }));
  pause_ms(100);
  EXPECT_TRUE(of_type(tap.events(), InputEventType::FlagsChanged).empty());
  auto downs = of_type(tap.events(), InputEventType::KeyDown);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].key, Key::A);
  EXPECT_EQ(downs[0].modifiers, Modifier::Control | Modifier::Shift);
}

TEST(EventTap, ClicksAndMotionCarryThePointerPosition) {
  auto desktop = make_desktop();
  Tap tap(desktop, [](const InputEvent&) { return TapDecision::Pass; });
  sh("xdotool mousemove 100 100; xdotool click 1; xdotool click 3");
  ASSERT_TRUE(wait_until([&] { return !of_type(tap.events(), InputEventType::RightMouseDown).empty(); }));
  sh("xdotool key Escape");  // closes the window manager's desktop menu the right click opened
  auto left = of_type(tap.events(), InputEventType::LeftMouseDown);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].location.x, 100);
  EXPECT_EQ(left[0].location.y, 100);
  // Motion is reported while keys may be swallowed (a preview is up).
  desktop->input_tap().set_key_swallowing(true);
  tap.clear();
  sh("xdotool mousemove_relative 30 20");  // a warp (mousemove) is no device motion
  ASSERT_TRUE(wait_until([&] { return !of_type(tap.events(), InputEventType::MouseMoved).empty(); }));
  auto moved = of_type(tap.events(), InputEventType::MouseMoved);
  EXPECT_EQ(moved.back().location.x, 130);
  EXPECT_EQ(moved.back().location.y, 120);
  desktop->input_tap().set_key_swallowing(false);
}

TEST(EventTap, SwallowedKeysNeverReachTheApplicationWhileControlChordsDo) {
  auto desktop = make_desktop();
  Tap tap(desktop, swallow_text_keys);
  EntryDialog dialog;
  ASSERT_NE(dialog.window, 0u);
  sh("xdotool type --delay 30 kept");
  desktop->input_tap().set_key_swallowing(true);
  tap.clear();
  sh("xdotool type --delay 30 lost; xdotool key Return BackSpace");
  // Control+A passes through and selects all in the entry.
  sh("xdotool key ctrl+a");
  ASSERT_TRUE(wait_until([&] { return of_type(tap.events(), InputEventType::KeyDown).size() >= 7; }));
  auto downs = of_type(tap.events(), InputEventType::KeyDown);
  EXPECT_EQ(downs.size(), 7u);  // every key was seen exactly once
  EXPECT_EQ(downs.back().modifiers, Modifier::Control);
  desktop->input_tap().set_key_swallowing(false);
  // Typing now replaces the selection made by Control+A.
  sh("xdotool type --delay 30 new");
  EXPECT_EQ(copy_out_of_focused_field(), "new");
  // No key is left held and nothing holds the keyboard: a plain key replaces
  // the selection the copy above made.
  sh("xdotool type --delay 10 z");
  EXPECT_EQ(copy_out_of_focused_field(), "z");
}

TEST(EventTap, KeysPostedRightAfterSwallowingEndsReachTheApplication) {
  auto desktop = make_desktop();
  Tap tap(desktop, swallow_text_keys);
  EntryDialog dialog;
  ASSERT_NE(dialog.window, 0u);
  desktop->input_tap().set_key_swallowing(true);
  // A swallowed key still held keeps the keyboard grabbed.
  sh("xdotool keydown Return");
  pause_ms(100);
  desktop->input_tap().set_key_swallowing(false);
  ASSERT_TRUE(desktop->keystrokes().post_key(Key::H, {}, true).has_value());
  ASSERT_TRUE(desktop->keystrokes().post_key(Key::H, {}, false).has_value());
  sh("xdotool keyup Return");
  pause_ms(100);
  EXPECT_EQ(copy_out_of_focused_field(), "h");
}

TEST(EventTap, SwallowingWithoutARunningTapDoesNothing) {
  auto desktop = make_desktop();
  EntryDialog dialog;
  ASSERT_NE(dialog.window, 0u);
  desktop->input_tap().set_key_swallowing(true);
  sh("xdotool type --delay 30 free");
  desktop->input_tap().set_key_swallowing(false);
  EXPECT_EQ(copy_out_of_focused_field(), "free");
}

TEST(EventTap, OnlyAltPressesTheListenerClaimsAreMaskedForApplicationsWithMenuBars) {
  auto desktop = make_desktop();
  std::atomic<bool> claim{false};
  Tap tap(desktop, [&](const InputEvent& e) {
    const bool alt_press = e.type == InputEventType::FlagsChanged && e.modifiers.has(Modifier::Alt);
    return alt_press && claim.load() ? TapDecision::Swallow : TapDecision::Pass;
  });
  // What every application sees: the raw key stream of the server.
  Child watcher({"sh", "-c", "exec xinput test-xi2 --root > /tmp/velto-xi2-watch.txt"});
  pause_ms(500);
  // An Alt the listener leaves alone, then one it claims, then a claimed one
  // used with a letter (a chord: no mask either).
  sh("xdotool keydown alt; sleep 0.15; xdotool keyup alt; sleep 0.1");
  claim = true;
  sh("xdotool keydown alt; sleep 0.15; xdotool keyup alt; sleep 0.1; xdotool keydown a keydown alt; sleep 0.1; "
     "xdotool keyup alt keyup a");
  pause_ms(300);
  watcher.stop();
  // Key presses in order, as "detail" lines after each RawKeyPress.
  std::vector<int> presses;
  const std::string log =
      sh("awk '/EVENT type 13 \\(RawKeyPress\\)/{p=1;next} p&&/detail:/{print $2; p=0}' /tmp/velto-xi2-watch.txt");
  for (size_t pos = 0; pos < log.size();) {
    size_t end = log.find('\n', pos);
    presses.push_back(std::stoi(log.substr(pos, end - pos)));
    pos = end == std::string::npos ? log.size() : end + 1;
  }
  ASSERT_GE(presses.size(), 5u);
  EXPECT_EQ(presses[0], 64);    // Alt_L, left alone: no mask key after it
  EXPECT_EQ(presses[1], 64);    // Alt_L, claimed
  const int mask = presses[2];  // a key without symbol while Alt is down
  EXPECT_NE(mask, 64);
  EXPECT_NE(mask, 38);
  EXPECT_EQ(std::count(presses.begin(), presses.end(), mask), 1);
  // The tap reports only the user's keys.
  auto downs = of_type(tap.events(), InputEventType::KeyDown);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].key, Key::A);
  EXPECT_EQ(of_type(tap.events(), InputEventType::FlagsChanged).size(), 6u);
}

TEST(EventTap, OtherPointerButtonsAreReportedOnlyWithAModifierHeld) {
  auto desktop = make_desktop();
  Tap tap(desktop, [](const InputEvent&) { return TapDecision::Pass; });
  sh("xdotool click 2; sleep 0.1; xdotool click 4; sleep 0.1; xdotool keydown alt click 2 keyup alt");
  ASSERT_TRUE(wait_until([&] { return !of_type(tap.events(), InputEventType::OtherMouseDown).empty(); }));
  pause_ms(200);
  auto others = of_type(tap.events(), InputEventType::OtherMouseDown);
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0].modifiers, Modifier::Alt);
}
