#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include "base/background.hpp"
#include "inline_mode/flow.hpp"
#include "velto/names.hpp"
#include "desktop/key_chords.hpp"
#include "desktop/keyboard.hpp"
#include "inline_mode/placement.hpp"
#include "inline_mode/state.hpp"
#include "keyboard_triggers/key_listener.hpp"
#include "platform/fake/fake_environment.hpp"

namespace velto {
namespace {

using namespace std::chrono_literals;

InputEvent flags(Modifiers held) { return {InputEventType::FlagsChanged, Key::AltLeft, held, {}}; }
InputEvent key_down(Key key, Modifiers held = {}) { return {InputEventType::KeyDown, key, held, {}}; }
InputEvent key_up(Key key, Modifiers held = {}) { return {InputEventType::KeyUp, key, held, {}}; }
InputEvent mouse(InputEventType type, double x, double y) { return {type, Key::Other, {}, {x, y}}; }
// A pointer event from a tap that cannot tell where it happened (/dev/input):
// its location is whatever the tap left there.
InputEvent unplaced(InputEventType type) { return {type, Key::Other, {}, {50, 50}, /*location_known=*/false}; }

constexpr Modifier Alt = Modifier::Alt;
constexpr Modifier Control = Modifier::Control;
constexpr Modifier Shift = Modifier::Shift;
constexpr Modifier Super = Modifier::Super;

class KeyListenerTest : public ::testing::Test {
 protected:
  void SetUp() override { new_world(); }
  void TearDown() override {
    env().clock.set_mode(ManualClock::Mode::AutoAdvance);
    ASSERT_TRUE(wait_for_background(5s));
  }
  // A fresh world (for the next case of a table): once every decision
  // timer of the previous one finished.
  void new_world() {
    if (world_) {
      env().clock.set_mode(ManualClock::Mode::AutoAdvance);
      ASSERT_TRUE(wait_for_background(5s));
    }
    world_.emplace();
    env().clock.set_mode(ManualClock::Mode::Blocking);
  }
  FakeEnvironment& env() { return *world_; }
  KeyListener& listener() { return env().state.key_listener; }
  TapDecision feed(const InputEvent& event) { return listener().handle_input_event(env().app, event); }
  void tap_option() {
    feed(flags(Alt));
    feed(flags({}));
  }
  void wait(std::chrono::milliseconds ms) { env().clock.advance(ms); }
  // Lets a pending decision timer run out and finish.
  void run_out_timer() {
    if (listener().DEBOUNCE_PENDING.load()) {
      ASSERT_TRUE(env().clock.wait_for_sleepers(1, 5s));
    }
    env().clock.advance(kDecisionDelayMs * 1ms);
    env().clock.set_mode(ManualClock::Mode::AutoAdvance);
    ASSERT_TRUE(wait_for_background(5s));
    env().clock.set_mode(ManualClock::Mode::Blocking);
  }
  int inline_triggers() { return env().log.count("trigger-inline-mode"); }
  int popup_triggers() { return env().log.count("trigger-popup-mode"); }

 private:
  std::optional<FakeEnvironment> world_;
};

TEST_F(KeyListenerTest, DoubleTapTriggersInlineModeAfterTheDecisionDelay) {
  tap_option();
  wait(300ms);
  tap_option();
  // The first release asks whether the application in front ignores the
  // double tap; the second is told at once, while the decision is still open.
  EXPECT_EQ(env().log.names(), (std::vector<std::string>{"inline-first-tap", "inline-second-tap"}));
  ASSERT_TRUE(env().clock.wait_for_sleepers(1, 5s));
  env().clock.advance(249ms);
  EXPECT_EQ(inline_triggers(), 0);
  env().clock.advance(1ms);
  ASSERT_TRUE(env().log.wait_for("trigger-inline-mode"));
  run_out_timer();
  EXPECT_EQ(inline_triggers(), 1);
  EXPECT_EQ(popup_triggers(), 0);
  EXPECT_EQ(listener().OPTION_TAP_COUNT.load(), 0);
}

TEST_F(KeyListenerTest, TapSequences) {
  struct Step {
    enum Kind { Tap, Wait, Letter, OptionLetterRelease, Suspend, Resume } kind;
    int ms = 0;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int inline_expected;
    int popup_expected;
  };
  using S = Step;
  const std::vector<Case> cases = {
      {"third tap 100 ms after the second: popup only",
       {{S::Tap}, {S::Wait, 200}, {S::Tap}, {S::Wait, 100}, {S::Tap}},
       0,
       1},
      {"taps 500 ms apart, the edge of the tap window: a pair", {{S::Tap}, {S::Wait, 500}, {S::Tap}}, 1, 0},
      {"taps 501 ms apart: no pair", {{S::Tap}, {S::Wait, 501}, {S::Tap}}, 0, 0},
      {"taps 600 ms apart count nothing; a third 200 ms later completes a pair",
       {{S::Tap}, {S::Wait, 600}, {S::Tap}, {S::Wait, 200}, {S::Tap}},
       1,
       0},
      {"Option used as a modifier is no tap", {{S::OptionLetterRelease}, {S::Wait, 100}, {S::Tap}}, 0, 0},
      {"a letter after a double tap cancels the decision",
       {{S::Tap}, {S::Wait, 100}, {S::Tap}, {S::Wait, 100}, {S::Letter}},
       0,
       0},
      {"a letter between the taps breaks the sequence", {{S::Tap}, {S::Wait, 100}, {S::Letter}, {S::Tap}}, 0, 0},
      {"suspended: taps count nothing until resumed",
       {{S::Suspend}, {S::Tap}, {S::Wait, 100}, {S::Tap}, {S::Resume}, {S::Tap}, {S::Wait, 100}, {S::Tap}},
       1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    new_world();
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case S::Tap: tap_option(); break;
        case S::Wait: wait(step.ms * 1ms); break;
        case S::Letter:
          EXPECT_EQ(feed(key_down(Key::A)), TapDecision::Pass);
          feed(key_up(Key::A));
          break;
        case S::OptionLetterRelease:
          feed(flags(Alt));
          feed(key_down(Key::A, Alt));
          feed(key_up(Key::A, Alt));
          feed(flags({}));
          break;
        case S::Suspend: listener().suspend(); break;
        case S::Resume: listener().resume(); break;
      }
    }
    run_out_timer();
    EXPECT_EQ(inline_triggers(), c.inline_expected);
    EXPECT_EQ(popup_triggers(), c.popup_expected);
  }
}

TEST_F(KeyListenerTest, OptionUsedForAnythingElseIsNoTap) {
  // Each sequence would be a double tap if its middle part were a tap: it
  // must trigger nothing, and a clean pair afterwards still must.
  struct Step {
    enum Kind { Event, Wait } kind;
    InputEvent event{};
    int ms = 0;
  };
  auto ev = [](InputEvent event) { return Step{Step::Event, event, 0}; };
  auto pause = [](int ms) { return Step{Step::Wait, {}, ms}; };
  struct Case {
    const char* name;
    std::vector<Step> middle;
  };
  const Case cases[] = {
      {"Alt+Tab", {ev(flags(Alt)), ev(key_down(Key::Tab, Alt)), ev(key_up(Key::Tab, Alt)), ev(flags({}))}},
      {"Alt+F4", {ev(flags(Alt)), ev(key_down(Key::F4, Alt)), ev(key_up(Key::F4, Alt)), ev(flags({}))}},
      {"Alt then Shift (layout switch)", {ev(flags(Alt)), ev(flags(Alt | Shift)), ev(flags(Shift)), ev(flags({}))}},
      {"Shift then Alt (layout switch)", {ev(flags(Shift)), ev(flags(Alt | Shift)), ev(flags(Alt)), ev(flags({}))}},
      {"Alt and Shift let go in the other order",
       {ev(flags(Alt)), ev(flags(Alt | Shift)), ev(flags(Alt)), ev(flags({}))}},
      {"Alt+drag with the left button",
       {ev(flags(Alt)), ev(mouse(InputEventType::LeftMouseDown, 10, 10)), ev(flags({}))}},
      {"Alt+drag with the middle button",
       {ev(flags(Alt)), ev(mouse(InputEventType::OtherMouseDown, 10, 10)), ev(flags({}))}},
      {"Alt held longer than a tap", {ev(flags(Alt)), pause(401), ev(flags({}))}},
      {"Alt held with auto-repeat",
       {ev(flags(Alt)), pause(200), ev(flags(Alt)), pause(250), ev(flags(Alt)), ev(flags({}))}},
      {"Alt+Tab, Alt repeating after the Tab",
       {ev(flags(Alt)), ev(key_down(Key::Tab, Alt)), ev(flags(Alt)), ev(key_up(Key::Tab, Alt)), ev(flags({}))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    new_world();
    tap_option();
    wait(50ms);
    for (const Step& step : c.middle) {
      switch (step.kind) {
        case Step::Event: feed(step.event); break;
        case Step::Wait: wait(step.ms * 1ms); break;
      }
    }
    wait(50ms);
    tap_option();
    run_out_timer();
    EXPECT_EQ(inline_triggers(), 0);
    EXPECT_EQ(popup_triggers(), 0);
    // The listener is not left thinking Option is held or used.
    wait(600ms);
    tap_option();
    wait(100ms);
    tap_option();
    run_out_timer();
    EXPECT_EQ(inline_triggers(), 1);
  }
}

TEST_F(KeyListenerTest, OnlyTapsTheProgramTakesAreKeptFromActingAsALoneAlt) {
  // An Option press answered Swallow is masked by the backend (menu bars stay
  // closed on its release); every other Alt keeps its meaning. The second tap
  // of a pair is not masked: where the first opened a menu bar, it closes it.
  enum class Setup {
    None,
    FirstTap,
    FirstTapLongAgo,
    TwoTaps,
    TwoTapsEarlyCard,
    Suspended,
    Disabled,
    Preview,
    DisabledPreview
  };
  struct Case {
    const char* name;
    Setup setup;
    Modifiers press;  // what is held once Option goes down
    TapDecision decision;
  };
  constexpr auto S = TapDecision::Swallow;
  constexpr auto P = TapDecision::Pass;
  const Case cases[] = {
      {"a first tap opens menu bars as before", Setup::None, Alt, P},
      {"the second tap of a pair closes what the first opened", Setup::FirstTap, Alt, P},
      {"a second press after the tap window", Setup::FirstTapLongAgo, Alt, P},
      {"the third tap (popup mode)", Setup::TwoTaps, Alt, S},
      {"the third tap over the card the second release showed", Setup::TwoTapsEarlyCard, Alt, S},
      {"Alt pressed with Shift held", Setup::FirstTap, Alt | Shift, P},
      {"a program window is up (listener suspended)", Setup::Suspended, Alt, P},
      {"disabled from the tray", Setup::Disabled, Alt, P},
      {"the panel is up: the tap toggles its settings", Setup::Preview, Alt, S},
      {"the panel is up but disabled from the tray", Setup::DisabledPreview, Alt, P},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    new_world();
    switch (c.setup) {
      case Setup::None: break;
      case Setup::FirstTap:
        tap_option();
        wait(300ms);
        break;
      case Setup::FirstTapLongAgo:
        tap_option();
        wait(501ms);
        break;
      case Setup::TwoTaps:
        tap_option();
        wait(100ms);
        tap_option();
        wait(50ms);
        break;
      case Setup::TwoTapsEarlyCard:
        tap_option();
        wait(100ms);
        tap_option();
        wait(50ms);
        env().state.inline_session.INLINE_STATE.store(1);
        break;
      case Setup::Suspended:
        tap_option();
        wait(100ms);
        listener().suspend();
        break;
      case Setup::Disabled:
        tap_option();
        wait(100ms);
        listener().disable_globally();
        break;
      case Setup::Preview: env().state.inline_session.INLINE_STATE.store(2); break;
      case Setup::DisabledPreview:
        env().state.inline_session.INLINE_STATE.store(2);
        listener().disable_globally();
        break;
    }
    if (c.press.has(Shift)) feed(flags(Shift));
    EXPECT_EQ(feed(flags(c.press)), c.decision);
    EXPECT_EQ(feed(flags(Alt)), TapDecision::Pass);  // a repeat of the press is not masked again
    EXPECT_EQ(feed(flags({})), TapDecision::Pass);
    env().state.inline_session.INLINE_STATE.store(0);
    run_out_timer();
  }
  // The program's own Alt is never masked, nor counted as a tap.
  new_world();
  tap_option();
  env().state.keyboard.SIMULATING_KEYS.store(true);
  EXPECT_EQ(feed(flags(Alt)), TapDecision::Pass);
  feed(flags({}));
  env().state.keyboard.SIMULATING_KEYS.store(false);
  run_out_timer();
  EXPECT_EQ(inline_triggers(), 0);
  EXPECT_EQ(listener().OPTION_TAP_COUNT.load(), 1);
}

TEST_F(KeyListenerTest, AThirdPressInsideTheDecisionWindowDecidesOnItsRelease) {
  // A user's taps come about 170 ms apart with Alt held for a while each: the
  // third release can come after the decision delay although its press came
  // well inside it. That press holds the decision until its release.
  struct Case {
    const char* name;
    int press_after_ms;  // after the second release
    int held_ms;
    bool letter_while_held;  // Alt+Tab, a mnemonic
    int inline_expected;
    int popup_expected;
    bool card_at_second_release = false;  // the line was read and the card shown at once
  };
  const Case cases[] = {
      {"pressed inside the window, released after it: popup", 170, 100, false, 0, 1},
      {"pressed at the last moment, released late: popup", 249, 150, false, 0, 1},
      {"pressed inside the window and held: neither", 170, 401, false, 0, 0},
      {"pressed inside the window for a chord: neither", 170, 100, true, 0, 0},
      {"pressed after the decision fell: the double tap stands", 251, 50, false, 1, 0},
      {"over the card of the second release, released after the window: popup", 170, 100, false, 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    new_world();
    tap_option();
    wait(170ms);
    tap_option();
    ASSERT_TRUE(env().clock.wait_for_sleepers(1, 5s));
    if (c.card_at_second_release) env().state.inline_session.INLINE_STATE.store(2);
    wait(c.press_after_ms * 1ms);
    if (c.press_after_ms >= static_cast<int>(kDecisionDelayMs)) {
      ASSERT_TRUE(env().log.wait_for("trigger-inline-mode"));
    }
    feed(flags(Alt));
    wait(c.held_ms * 1ms);
    // The decision timer has run out meanwhile: let it finish before the release.
    env().clock.set_mode(ManualClock::Mode::AutoAdvance);
    ASSERT_TRUE(wait_for_background(5s));
    env().clock.set_mode(ManualClock::Mode::Blocking);
    if (c.letter_while_held) {
      feed(key_down(Key::Tab, Alt));
      feed(key_up(Key::Tab, Alt));
    }
    feed(flags({}));
    run_out_timer();
    EXPECT_EQ(inline_triggers(), c.inline_expected);
    EXPECT_EQ(popup_triggers(), c.popup_expected);
    EXPECT_FALSE(listener().DEBOUNCE_PENDING.load());
    EXPECT_FALSE(listener().THIRD_PRESS_DOWN.load());
  }
  // Over the card of the second release, a third Alt held too long is no
  // tap: the sequence ends with it, and the next double tap counts afresh.
  new_world();
  tap_option();
  wait(170ms);
  tap_option();
  ASSERT_TRUE(env().clock.wait_for_sleepers(1, 5s));
  env().state.inline_session.INLINE_STATE.store(2);
  wait(170ms);
  feed(flags(Alt));
  wait(450ms);
  env().clock.set_mode(ManualClock::Mode::AutoAdvance);
  ASSERT_TRUE(wait_for_background(5s));
  env().clock.set_mode(ManualClock::Mode::Blocking);
  feed(flags({}));
  env().state.inline_session.INLINE_STATE.store(0);  // the card was cancelled
  EXPECT_EQ(listener().OPTION_TAP_COUNT.load(), 0);
  wait(600ms);
  tap_option();
  wait(100ms);
  tap_option();
  run_out_timer();
  EXPECT_EQ(inline_triggers(), 1);
  EXPECT_EQ(popup_triggers(), 0);
}

TEST_F(KeyListenerTest, ImpossibleAndOddFlagSequences) {
  // Releases without a press, other modifiers beside Option, a clock put back.
  feed(flags({}));
  feed(flags(Control | Super));
  EXPECT_EQ(listener().OPTION_TAP_COUNT.load(), 0);
  feed(flags(Alt | Shift));
  feed(flags(Alt | Shift | Control));  // another modifier while Option stays held
  feed(flags(Shift));
  EXPECT_EQ(listener().OPTION_TAP_COUNT.load(), 0);  // Option with Shift is a chord
  feed(flags({}));
  tap_option();
  EXPECT_EQ(listener().OPTION_TAP_COUNT.load(), 1);
  env().clock.set_now(env().clock.now_millis() - 10);  // earlier than the first tap: late
  tap_option();
  EXPECT_EQ(listener().OPTION_TAP_COUNT.load(), 1);
  EXPECT_FALSE(listener().DEBOUNCE_PENDING.load());
  listener().OPTION_TAP_COUNT.store(7);  // a value no sequence produces starts over
  tap_option();
  EXPECT_EQ(listener().OPTION_TAP_COUNT.load(), 0);
}

TEST_F(KeyListenerTest, TrayToggleAndResume) {
  listener().disable_globally();
  listener().resume();
  EXPECT_FALSE(listener().LISTENER_ACTIVE.load());
  tap_option();
  EXPECT_EQ(listener().OPTION_TAP_COUNT.load(), 0);
  listener().OPTION_IS_DOWN.store(true);
  listener().enable_globally();
  EXPECT_TRUE(listener().LISTENER_ACTIVE.load());
  EXPECT_FALSE(listener().OPTION_IS_DOWN.load());
  tap_option();
  EXPECT_EQ(listener().OPTION_TAP_COUNT.load(), 1);
}

TEST_F(KeyListenerTest, InAnIgnoredApplicationAloneAltIsTheUsers) {
  tap_option();
  const std::uint64_t first = listener().front_app_lookup();
  listener().answer_front_app_lookup(first, true);
  // The second press is not kept from acting as a lone Alt, and its release starts nothing.
  EXPECT_EQ(listener().handle_input_event(env().app, flags(Alt)), TapDecision::Pass);
  listener().handle_input_event(env().app, flags({}));
  EXPECT_EQ(env().log.count("inline-second-tap"), 0);
  EXPECT_EQ(listener().OPTION_TAP_COUNT.load(), 1);  // it counts as a first tap again
  // That tap asked anew; the answer to the earlier one, late, is dropped.
  EXPECT_FALSE(listener().FRONT_APP_IGNORED.load());
  listener().answer_front_app_lookup(first, true);
  EXPECT_FALSE(listener().FRONT_APP_IGNORED.load());
  listener().answer_front_app_lookup(listener().front_app_lookup(), false);
  // Not ignored, the second tap counts (and is left unmasked, as everywhere).
  EXPECT_EQ(listener().handle_input_event(env().app, flags(Alt)), TapDecision::Pass);
  listener().handle_input_event(env().app, flags({}));
  EXPECT_EQ(env().log.count("inline-second-tap"), 1);
  run_out_timer();
}

TEST_F(KeyListenerTest, EachWorldHasItsOwnSwitchesAndKeyboard) {
  // The switches, the tap counts and SIMULATING_KEYS belong to one run: a
  // second world next to this one sees none of this world's changes.
  listener().disable_globally();
  tap_option();
  env().state.keyboard.SIMULATING_KEYS.store(true);
  env().use_chords(macos_chords());
  FakeEnvironment other;
  EXPECT_TRUE(other.state.key_listener.LISTENER_ACTIVE.load());
  EXPECT_FALSE(other.state.key_listener.GLOBALLY_DISABLED.load());
  other.state.inline_session.INLINE_STATE.store(2);
  EXPECT_EQ(other.state.key_listener.handle_input_event(other.app, key_down(Key::Return)), TapDecision::Swallow);
  EXPECT_EQ(&other.state.keyboard.chords(), &linux_chords());
  other.state.inline_session.INLINE_STATE.store(0);
  other.state.key_listener.handle_input_event(other.app, flags(Alt));
  other.state.key_listener.handle_input_event(other.app, flags({}));
  EXPECT_EQ(other.state.key_listener.OPTION_TAP_COUNT.load(), 1);
  EXPECT_EQ(listener().OPTION_TAP_COUNT.load(), 0);
}

TEST_F(KeyListenerTest, KeysSwallowedOrPassedPerState) {
  struct Case {
    InlineState state;
    InputEvent event;
    TapDecision decision;
    const char* emitted;  // "" for none
  };
  constexpr auto L = InlineState::Loading;
  constexpr auto P = InlineState::Preview;
  constexpr auto I = InlineState::Idle;
  constexpr auto S = TapDecision::Swallow;
  constexpr auto Pa = TapDecision::Pass;
  const Case cases[] = {
      {L, key_down(Key::Escape), S, "inline-preview-cancel"},
      {L, key_up(Key::Escape), S, ""},
      {L, key_down(Key::Return), S, ""},
      {L, key_down(Key::A), S, ""},
      {L, key_down(Key::A, Super), Pa, ""},
      {L, key_down(Key::F1), Pa, ""},
      {P, key_down(Key::Return), S, "inline-preview-confirm"},
      {P, key_up(Key::Return), S, ""},
      {P, key_down(Key::Return, Super), S, "inline-preview-confirm"},
      {P, key_down(Key::Escape, Shift), S, "inline-preview-cancel"},
      {P, key_down(Key::Left), S, ""},
      {P, key_down(Key::Left, Control), Pa, ""},
      {P, key_down(Key::Tab), S, "inline-cycle-instruction"},
      {P, key_up(Key::Tab), S, ""},
      {P, key_down(Key::Tab, Shift), S, "inline-cycle-instruction"},
      {L, key_down(Key::Tab), S, "inline-cycle-instruction"},
      {P, key_down(Key::Tab, Modifier::Alt), S, ""},  // no cycle; kept from the application as before
      {P, key_down(Key::Tab, Control), Pa, ""},
      {I, key_down(Key::Tab), Pa, ""},
      {P, key_down(Key::Grave), Pa, ""},
      {P, key_down(Key::Other), Pa, ""},
      {P, key_up(static_cast<Key>(9999)), Pa, ""},  // outside the vocabulary
      {I, key_down(Key::A), Pa, ""},
      {I, key_down(Key::Return), Pa, ""},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index++);
    env().log.clear();
    env().state.inline_session.INLINE_STATE.store(static_cast<std::uint8_t>(c.state));
    EXPECT_EQ(feed(c.event), c.decision);
    const auto names = env().log.names();
    if (*c.emitted) {
      EXPECT_EQ(names, std::vector<std::string>{c.emitted});
    } else {
      EXPECT_TRUE(names.empty());
    }
  }
}

TEST_F(KeyListenerTest, OwnKeystrokesPassUntouched) {
  env().state.inline_session.INLINE_STATE.store(2);
  env().state.keyboard.SIMULATING_KEYS.store(true);
  EXPECT_EQ(feed(key_down(Key::Return)), TapDecision::Pass);
  env().state.inline_session.INLINE_STATE.store(0);
  feed(flags(Alt));
  listener().OTHER_KEY_WHILE_OPTION.store(false);
  EXPECT_EQ(feed(key_down(Key::V, Control)), TapDecision::Pass);
  EXPECT_FALSE(listener().OTHER_KEY_WHILE_OPTION.load());
  EXPECT_TRUE(env().log.names().empty());
}

TEST_F(KeyListenerTest, OptionTapDuringAPreviewTogglesTheSettings) {
  env().state.inline_session.INLINE_STATE.store(1);
  tap_option();
  EXPECT_EQ(env().log.names(), std::vector<std::string>{"inline-toggle-settings"});
  EXPECT_EQ(listener().OPTION_TAP_COUNT.load(), 0);
}

// Where the second release read the line through accessibility, the card is
// up (LOADING, then PREVIEW) while the double-tap decision is still open.
// A tap then is the third of the sequence (popup mode), not the panel's; a
// key or a click on the card ends the decision, and no trigger follows it.
TEST_F(KeyListenerTest, ACardShownInsideTheDecisionWindow) {
  enum class Then { ThirdTap, Nothing, Escape, Return, Letter, ClickOff, LetterThenTap };
  struct Case {
    const char* name;
    InlineState card;
    Then then;                         // inside the window, over the card
    std::vector<std::string> emitted;  // after the second tap's own event
    int inline_expected;               // triggers once the window ran out
  };
  constexpr auto L = InlineState::Loading;
  constexpr auto P = InlineState::Preview;
  const Case cases[] = {
      {"a third tap over the loading card: popup mode", L, Then::ThirdTap, {"trigger-popup-mode"}, 0},
      {"a third tap over the answer: popup mode", P, Then::ThirdTap, {"trigger-popup-mode"}, 0},
      {"no third tap: the decision keeps the card", L, Then::Nothing, {}, 1},
      {"Escape takes the card away and ends the decision", L, Then::Escape, {"inline-preview-cancel"}, 0},
      {"Return confirms the answer and ends the decision", P, Then::Return, {"inline-preview-confirm"}, 0},
      {"a letter is held back and ends the decision", L, Then::Letter, {}, 0},
      {"a click off the card cancels and ends the decision", P, Then::ClickOff, {"inline-preview-cancel"}, 0},
      {"a tap after a letter is the panel's again", L, Then::LetterThenTap, {"inline-toggle-settings"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    new_world();
    env().state.inline_session.panel.set_preview_window_rect(Rect{100, 100, 440, 60});
    tap_option();
    wait(150ms);
    tap_option();
    env().state.inline_session.INLINE_STATE.store(static_cast<std::uint8_t>(c.card));
    env().log.clear();
    wait(100ms);
    switch (c.then) {
      case Then::ThirdTap: tap_option(); break;
      case Then::Nothing: break;
      case Then::Escape: EXPECT_EQ(feed(key_down(Key::Escape)), TapDecision::Swallow); break;
      case Then::Return: EXPECT_EQ(feed(key_down(Key::Return)), TapDecision::Swallow); break;
      case Then::Letter: EXPECT_EQ(feed(key_down(Key::A)), TapDecision::Swallow); break;
      case Then::ClickOff: feed(mouse(InputEventType::LeftMouseDown, 5, 5)); break;
      case Then::LetterThenTap:
        feed(key_down(Key::A));
        tap_option();
        break;
    }
    EXPECT_EQ(env().log.names(), c.emitted);
    run_out_timer();
    EXPECT_EQ(inline_triggers(), c.inline_expected);
    const auto emitted_once = [&](const char* name) { return c.emitted == std::vector<std::string>{name} ? 1 : 0; };
    EXPECT_EQ(popup_triggers(), emitted_once("trigger-popup-mode"));
    EXPECT_EQ(env().log.count("inline-toggle-settings"), emitted_once("inline-toggle-settings"));
    env().state.inline_session.INLINE_STATE.store(0);
  }
}

TEST_F(KeyListenerTest, ATapOverTheCardAfterTheDecisionTogglesTheSettings) {
  tap_option();
  wait(150ms);
  tap_option();
  env().state.inline_session.INLINE_STATE.store(1);  // the card the second release showed
  run_out_timer();
  EXPECT_EQ(inline_triggers(), 1);
  env().log.clear();
  tap_option();
  EXPECT_EQ(env().log.names(), std::vector<std::string>{"inline-toggle-settings"});
  EXPECT_EQ(popup_triggers(), 0);
}

TEST_F(KeyListenerTest, IsTextAffectingKey) {
  // Keys that type, delete or move the caret; everything else passes.
  const std::pair<Key, bool> cases[] = {
      {Key::A, true},
      {Key::Z, true},
      {Key::Digit0, true},
      {Key::Digit9, true},
      {Key::Minus, true},
      {Key::Equal, true},
      {Key::BracketLeft, true},
      {Key::BracketRight, true},
      {Key::Backslash, true},
      {Key::Semicolon, true},
      {Key::Quote, true},
      {Key::Comma, true},
      {Key::Period, true},
      {Key::Slash, true},
      {Key::IntlBackslash, true},
      {Key::Return, true},
      {Key::Tab, true},
      {Key::Space, true},
      {Key::Backspace, true},
      {Key::Delete, true},
      {Key::Left, true},
      {Key::Right, true},
      {Key::Up, true},
      {Key::Down, true},
      {Key::Keypad0, true},
      {Key::Keypad9, true},
      {Key::KeypadDecimal, true},
      {Key::KeypadPlus, true},
      {Key::KeypadMinus, true},
      {Key::KeypadMultiply, true},
      {Key::KeypadDivide, true},
      {Key::KeypadEquals, true},
      {Key::Grave, false},
      {Key::Escape, false},
      {Key::KeypadEnter, false},
      {Key::NumLock, false},
      {Key::Insert, false},
      {Key::Home, false},
      {Key::End, false},
      {Key::PageUp, false},
      {Key::PageDown, false},
      {Key::F1, false},
      {Key::F12, false},
      {Key::ShiftLeft, false},
      {Key::AltRight, false},
      {Key::SuperLeft, false},
      {Key::CapsLock, false},
      {Key::Other, false},
      {static_cast<Key>(9999), false},
  };
  for (const auto& [key, expected] : cases) {
    SCOPED_TRACE(key_name(key));
    EXPECT_EQ(is_text_affecting_key(key, {}), expected);
    EXPECT_EQ(is_text_affecting_key(key, Shift | Alt), expected);  // Shift and Option type too
    EXPECT_FALSE(is_text_affecting_key(key, Control));
    EXPECT_FALSE(is_text_affecting_key(key, Super | Shift));
  }
}

TEST_F(KeyListenerTest, ClicksOutsideTheCardCancel) {
  env().state.inline_session.panel.set_preview_window_rect(Rect{100, 100, 440, 60});
  struct Case {
    InlineState state;
    InputEvent event;
    bool cancels;
  };
  const Case cases[] = {
      {InlineState::Preview, mouse(InputEventType::LeftMouseDown, 50, 50), true},
      {InlineState::Loading, mouse(InputEventType::RightMouseDown, 600, 130), true},
      {InlineState::Preview, mouse(InputEventType::LeftMouseDown, 100, 160), false},  // edge is on the card
      {InlineState::Idle, mouse(InputEventType::LeftMouseDown, 50, 50), false},
  };
  for (const Case& c : cases) {
    env().log.clear();
    env().state.inline_session.INLINE_STATE.store(static_cast<std::uint8_t>(c.state));
    EXPECT_EQ(feed(c.event), TapDecision::Pass);
    EXPECT_EQ(env().log.count("inline-preview-cancel"), c.cancels ? 1 : 0);
  }
}

// Where the tap cannot place a click (the devices of /dev/input), it is
// never one off the card: the card's Replace under it must not cancel. The
// flow is asked to find out where the pointer is instead.
TEST_F(KeyListenerTest, AClickTheTapCannotPlaceIsNeverOffTheCard) {
  env().state.inline_session.panel.set_preview_window_rect(Rect{100, 100, 440, 60});
  struct Case {
    const char* name;
    InlineState state;
    InputEvent event;
    int asked;  // "inline-pointer-pressed"
  };
  const Case cases[] = {
      {"left click on a preview", InlineState::Preview, unplaced(InputEventType::LeftMouseDown), 1},
      {"right click while loading", InlineState::Loading, unplaced(InputEventType::RightMouseDown), 1},
      {"a wheel or middle button", InlineState::Preview, unplaced(InputEventType::OtherMouseDown), 0},
      {"no panel", InlineState::Idle, unplaced(InputEventType::LeftMouseDown), 0},
  };
  for (const Case& c : cases) {
    env().log.clear();
    env().state.inline_session.INLINE_STATE.store(static_cast<std::uint8_t>(c.state));
    EXPECT_EQ(feed(c.event), TapDecision::Pass) << c.name;
    EXPECT_EQ(env().log.count("inline-preview-cancel"), 0) << c.name;
    EXPECT_EQ(env().log.count("inline-pointer-pressed"), c.asked) << c.name;
  }
  // Motion it cannot place leaves the hover as it was and asks once while
  // the question is out.
  env().state.inline_session.INLINE_STATE.store(2);
  env().state.inline_session.panel.MOUSE_INSIDE_CARD.store(true);
  env().log.clear();
  feed(unplaced(InputEventType::MouseMoved));
  feed(unplaced(InputEventType::MouseMoved));
  EXPECT_EQ(env().log.count("inline-pointer-moved"), 1);
  EXPECT_TRUE(env().state.inline_session.panel.MOUSE_INSIDE_CARD.load());
  EXPECT_EQ(env().shell.run_pending(), 0u);
  listener().POINTER_LOOKUP_PENDING.store(false);  // the flow answered
  feed(unplaced(InputEventType::MouseMoved));
  EXPECT_EQ(env().log.count("inline-pointer-moved"), 2);
}

thread_local bool tap_thread_marker = false;

// The tap's thread asks the desktop nothing (no window, screen or pointer
// question could hold the keys behind a slow compositor): every question
// the unplaced pointer events raise is asked by the flow's workers, which
// cancel only a click the desktop places off the card.
TEST_F(KeyListenerTest, TheTapThreadMakesNoDesktopCalls) {
  struct Case {
    const char* name;
    bool pointer_known;
    Point pointer;
    int cancels;
    bool hover;       // the card takes clicks after the motion
    bool asks_where;  // mouse_location asked
  };
  const Case cases[] = {
      {"the pointer off the card", true, Point{50, 50}, 1, false, true},
      {"the pointer on the card's button", true, Point{500, 140}, 0, true, true},
      // Wayland: mouse_location is a stand-in, which is no click anywhere.
      {"the pointer never told", false, Point{50, 50}, 0, false, false},
  };
  for (const Case& c : cases) {
    new_world();
    env().clock.set_mode(ManualClock::Mode::AutoAdvance);
    ASSERT_TRUE(env().shell.create_window(WindowOptions{.label = "inline-preview"}));
    ASSERT_TRUE(env().shell.set_click_through("inline-preview", true));
    env().state.inline_session.panel.set_preview_window_rect(Rect{100, 100, 440, 60});
    env().state.inline_session.INLINE_STATE.store(2);
    env().desktop.screens.set_pointer_known(c.pointer_known);
    env().desktop.screens.set_mouse(c.pointer);
    // The flow's handlers, as the program registers them.
    env().events.listen(event::inline_pointer_pressed, [this](const Json&) { on_inline_pointer_pressed(env().app); });
    env().events.listen(event::inline_pointer_moved, [this](const Json&) { on_inline_pointer_moved(env().app); });

    std::mutex mutex;
    std::vector<std::string> calls, on_tap_thread;
    env().desktop.set_call_hook([&](std::string_view call) {
      std::lock_guard lock(mutex);
      calls.emplace_back(call);
      if (tap_thread_marker) on_tap_thread.emplace_back(call);
    });
    std::thread tap([&] { listener().start(env().app); });
    ASSERT_TRUE(env().desktop.input_tap.wait_until_running(5s));
    // Each event is decided on a thread marked as the tap's.
    const auto from_tap = [&](InputEvent event) {
      std::thread([&] {
        tap_thread_marker = true;
        env().desktop.input_tap.deliver(event);
      }).join();
    };
    from_tap(flags(Alt));
    from_tap(flags({}));
    from_tap(unplaced(InputEventType::MouseMoved));
    ASSERT_TRUE(wait_for_background(5s)) << c.name;
    env().shell.run_pending();
    EXPECT_EQ(env().shell.window("inline-preview")->click_through, !c.hover) << c.name;
    from_tap(unplaced(InputEventType::LeftMouseDown));
    ASSERT_TRUE(wait_for_background(5s)) << c.name;
    from_tap(key_down(Key::Escape));
    env().desktop.input_tap.stop();
    tap.join();
    env().desktop.set_call_hook(nullptr);

    // The Escape's cancel, and the click's where the desktop placed it off the card.
    EXPECT_EQ(env().log.count("inline-preview-cancel"), 1 + c.cancels) << c.name;
    EXPECT_EQ(on_tap_thread, std::vector<std::string>{}) << c.name;
    const bool asked_where = std::ranges::find(calls, "mouse_location") != calls.end();
    EXPECT_EQ(asked_where, c.asks_where) << c.name;
  }
}

TEST_F(KeyListenerTest, MouseOverTheCardSwitchesClickThroughOnTheMainThread) {
  ASSERT_TRUE(env().shell.create_window(WindowOptions{.label = "inline-preview"}));
  ASSERT_TRUE(env().shell.set_click_through("inline-preview", true));
  env().state.inline_session.panel.set_preview_window_rect(Rect{100, 100, 440, 60});
  env().state.inline_session.INLINE_STATE.store(2);
  auto from_tap_thread = [&](InputEvent event) { std::thread([&] { feed(event); }).join(); };

  from_tap_thread(mouse(InputEventType::MouseMoved, 120, 120));
  EXPECT_TRUE(env().state.inline_session.panel.MOUSE_INSIDE_CARD.load());
  EXPECT_TRUE(env().shell.window("inline-preview")->click_through);  // not yet: queued
  EXPECT_EQ(env().shell.run_pending(), 1u);
  EXPECT_FALSE(env().shell.window("inline-preview")->click_through);

  from_tap_thread(mouse(InputEventType::MouseMoved, 130, 130));
  EXPECT_EQ(env().shell.run_pending(), 0u);  // still inside: nothing to switch

  from_tap_thread(mouse(InputEventType::MouseMoved, 10, 10));
  EXPECT_EQ(env().shell.run_pending(), 1u);
  EXPECT_TRUE(env().shell.window("inline-preview")->click_through);

  env().state.inline_session.INLINE_STATE.store(0);
  from_tap_thread(mouse(InputEventType::MouseMoved, 120, 120));
  EXPECT_EQ(env().shell.run_pending(), 0u);
}

TEST_F(KeyListenerTest, RunsOnTheDesktopsEventTap) {
  env().clock.set_mode(ManualClock::Mode::AutoAdvance);
  std::thread tap_thread([&] { listener().start(env().app); });
  ASSERT_TRUE(env().desktop.input_tap.wait_until_running(5s));
  listener().start(env().app);  // a second start while one runs returns at once

  env().state.inline_session.INLINE_STATE.store(2);
  // The program's own keystrokes reach the tap but change nothing.
  ASSERT_TRUE(simulate_keystroke(env().app, Key::Return, {}, 0));
  EXPECT_EQ(env().log.count("inline-preview-confirm"), 0);
  EXPECT_EQ(env().desktop.input_tap.deliver(key_down(Key::Return)), TapDecision::Swallow);
  EXPECT_EQ(env().log.count("inline-preview-confirm"), 1);

  env().desktop.input_tap.stop();
  tap_thread.join();
  EXPECT_FALSE(listener().running());
}

TEST_F(KeyListenerTest, ReportsATapThatCannotBeCreated) {
  env().desktop.input_tap.set_error("XInput2 is missing");
  testing::internal::CaptureStderr();
  listener().start(env().app);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("XInput2 is missing"), std::string::npos);
}

}  // namespace
}  // namespace velto
