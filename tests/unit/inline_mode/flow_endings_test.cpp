// How the inline flow ends when something fails or the user ends it twice.
#include "flow_fixture.hpp"

namespace velto {
namespace {

// The answer streams one piece and then fails. A failure still ends in the Preview state, so
// open_preview works here too: the panel holds the message instead of a translation. Return then
// has nothing to paste and only collapses the capture's selection.
TEST_F(InlineFlowTest, AStreamErrorIsShownAndReturnLeavesTheText) {
  transformer.queue({.pieces = {"Ha"}, .result = std::unexpected(std::string("Stream error: connection reset"))});
  ::testing::internal::CaptureStderr();
  // open_preview settles before it returns, so the captured stderr is read only after the failure
  // has been handled.
  open_preview();
  EXPECT_NE(
      ::testing::internal::GetCapturedStderr().find("[InlineMode] Translation failed: Stream error: connection reset"),
      std::string::npos);
  EXPECT_EQ(log.payloads("inline-preview-error"), std::vector<Json>{"Stream error: connection reset"});
  EXPECT_EQ(log.count("inline-translation-complete"), 0);
  // Drops the capture's own keys, so the counts below cover only what Return caused.
  desktop.clear_actions();
  press_key(Key::Return);
  ASSERT_TRUE(reach(InlineState::Idle));
  ASSERT_TRUE(settle());
  EXPECT_EQ(count_of(kCollapse), 1);
  EXPECT_EQ(count_of(kPaste), 0);
  EXPECT_EQ(editor_text(), "hello world");
}

// With the first select chord ignored, the capture has to fall back on another, which reaches back
// to the start of the field and not just of the line. The caret at 20 stands after "Dear team,",
// the line feed and "hello wor" (10 + 1 + 9), so both lines are sent. Return replaces those 20
// characters and "ld" stays behind "Hallo".
TEST_F(InlineFlowTest, ApplicationIgnoringTheFirstChord) {
  desktop.update_app("editor", [](FakeDesktop::FakeApp& app) {
    app.text = "Dear team,\nhello world";
    app.caret = app.anchor = 20;
    app.ignored = {linux_chords().select_attempts[0]};
  });
  open_preview();
  EXPECT_EQ(transformer.requests()[0].text, "Dear team,\nhello wor");
  press_key(Key::Return);
  ASSERT_TRUE(reach(InlineState::Idle));
  ASSERT_TRUE(settle());
  EXPECT_EQ(editor_text(), "Hallold");
}

TEST_F(InlineFlowTest, NothingToTransform) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"blank line",
       [&] {
         desktop.update_app("editor", [](auto& a) {
           // Only what stands before the caret counts: three spaces, with the x after them.
           a.text = "   x";
           a.caret = a.anchor = 3;
         });
       }},
      {"marker cannot be written", [&] { desktop.selections.set_clipboard_writable(false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    ::testing::internal::CaptureStdout();
    double_tap();
    // The zero timeout makes this a poll, so main-thread jobs keep running between looks. An
    // unwanted request also ends the wait and is reported below.
    ASSERT_TRUE(wait_until([&] { return !transformer.requests().empty() || wait_for_background(0ms); }));
    ASSERT_TRUE(settle());
    const std::string out = ::testing::internal::GetCapturedStdout();
    // No state line in the output means the session did not enter another state even briefly,
    // which the check for Idle at the end could not tell.
    EXPECT_EQ(out.find("State:"), std::string::npos);
    EXPECT_TRUE(transformer.requests().empty());
    EXPECT_FALSE(panel_shown());
    EXPECT_EQ(state.inline_session.inline_state(), InlineState::Idle);
    desktop.selections.set_clipboard_writable(true);
    EXPECT_EQ(desktop.clipboard(), kUserClipboard);
  }
}

// The capture succeeds and then the confirm fails, either at the clipboard write or at the paste
// key. The text must stay whole both times, and the user's clipboard must come back.
TEST_F(InlineFlowTest, ConfirmWhenTheClipboardFails) {
  struct Case {
    const char* name;
    bool unwritable;
    bool paste_fails;
    std::string text_after;
  };
  const Case cases[] = {
      {"clipboard cannot be written", true, false, "hello world"},
      {"paste keystroke fails", false, true, "hello world"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.update_app("editor", [](auto& a) {
      a.text = "hello world";
      a.caret = a.anchor = 9;
    });
    open_preview();
    // Both failures are switched on only once the preview is open, because the capture needs a
    // writable clipboard itself.
    if (c.unwritable) desktop.selections.set_clipboard_writable(false);
    if (c.paste_fails) {
      // Matches on the key alone, so keys other than V still go through.
      desktop.keystrokes.fail_key_posts([](Key key, Modifiers, bool) { return key == Key::V; });
    }
    desktop.clear_actions();
    press_key(Key::Return);
    ASSERT_TRUE(reach(InlineState::Idle));
    ASSERT_TRUE(settle());
    desktop.selections.set_clipboard_writable(true);
    // The loop and TearDown share this desktop, so both failures are switched off before the next
    // use.
    desktop.keystrokes.fail_key_posts(nullptr);
    EXPECT_EQ(editor_text(), c.text_after);
    EXPECT_EQ(desktop.clipboard(), kUserClipboard);
    if (c.paste_fails) {
      // The answer was already on the clipboard when the keystroke failed, so the user's content
      // has to be put back although nothing was pasted.
      EXPECT_EQ(count_of("clipboard restore"), 1);
    }
  }
}

TEST_F(InlineFlowTest, RepeatedOrMisplacedEndingsActOnce) {
  // Cancel with nothing shown moves nothing.
  shell.page_emit("inline-preview-cancel", nullptr);
  shell.page_emit("inline-preview-confirm", nullptr);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(desktop.posted_keys().empty());

  open_preview();
  desktop.clear_actions();
  // Return and the panel's button together paste once.
  press_key(Key::Return);
  // No wait separates the three endings, so the later two can arrive before the paste is done. The
  // first one wins: the cancel must not add its collapsing key either.
  shell.page_emit("inline-preview-confirm", nullptr);
  shell.page_emit("inline-preview-cancel", nullptr);
  ASSERT_TRUE(reach(InlineState::Idle));
  ASSERT_TRUE(settle());
  EXPECT_EQ(count_of(kPaste), 1);
  EXPECT_EQ(count_of(kCollapse), 0);
  EXPECT_EQ(editor_text(), "Hallold");
}

TEST_F(InlineFlowTest, OptionTapDuringThePreviewOpensTheSettings) {
  open_preview();
  // The kept panel's page heard the placement once, before it showed.
  const auto configs_at_show = log.count("inline-panel-config");
  EXPECT_EQ(configs_at_show, 1);
  // Alt goes down and up with no other key between, which makes it a lone tap.
  desktop.input_tap.deliver(InputEvent{InputEventType::FlagsChanged, Key::AltLeft, Modifier::Alt, {}});
  desktop.input_tap.deliver(InputEvent{InputEventType::FlagsChanged, Key::AltLeft, {}, {}});
  ASSERT_TRUE(log.wait_for("inline-settings-toggled"));
  // No further wait follows, so the second config must already be logged when the wait for the
  // toggle event returns.
  EXPECT_EQ(log.count("inline-panel-config"), configs_at_show + 1);
  EXPECT_TRUE(state.inline_session.SETTINGS_EXPANDED.load());
}

// An application that opens its menu bar on a lone Alt and closes it on the
// next (Qt, Firefox, LibreOffice): a single tap is the user's and opens it; a
// double or triple tap leaves it as it was, so the line is read from the
// text and not from a menu bar holding the focus.
TEST_F(InlineFlowTest, AMenuBarThatOpensOnALoneAltIsLeftAsItWas) {
  struct Case {
    const char* name;
    int taps;
    bool menu_bar_open_after;
    bool panel;  // a double tap's preview
    int popups;
  };
  // A menu bar that flips on every tap would be open after one tap, closed after two and open
  // again after three. The third row expects it closed, so the third tap must be kept from opening
  // it.
  const Case cases[] = {
      {"a single tap opens the menu bar", 1, true, false, 0},
      {"a double tap closes it again and reads the line", 2, false, true, 0},
      {"a triple tap shows the popup with the menu bar closed", 3, false, false, 1},
  };
  desktop.update_app("editor", [](FakeDesktop::FakeApp& app) { app.menu_bar_on_lone_alt = true; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.update_app("editor", [](FakeDesktop::FakeApp& app) { app.menu_bar_open = false; });
    core->app().key_listener.resume();
    log.clear();
    // The transformer keeps its requests across the cases, so a new one is counted from here.
    const std::size_t requests_before = transformer.requests().size();
    // Time stands still while the taps are delivered, so the tap window cannot run out between
    // them on a slow machine.
    clock.set_mode(ManualClock::Mode::Blocking);
    for (int i = 0; i < c.taps; ++i) {
      desktop.input_tap.deliver(InputEvent{InputEventType::FlagsChanged, Key::AltLeft, Modifier::Alt, {}});
      desktop.input_tap.deliver(InputEvent{InputEventType::FlagsChanged, Key::AltLeft, {}, {}});
      if (i == 1) {
        // The timer must be asleep before the clock moves; if it started after the advance, it
        // would wait for time that has already passed.
        ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));  // the decision timer
      }
    }
    clock.advance(std::chrono::milliseconds(TapDetector::kTapWindowMs + 100));
    clock.set_mode(ManualClock::Mode::AutoAdvance);
    if (c.panel) {
      ASSERT_TRUE(reach(InlineState::Preview));
      ASSERT_EQ(transformer.requests().size(), requests_before + 1);
      EXPECT_EQ(transformer.requests().back().text, "hello wor");
      press_key(Key::Escape);
      ASSERT_TRUE(reach(InlineState::Idle));
    }
    ASSERT_TRUE(settle());
    EXPECT_EQ(desktop.app("editor").menu_bar_open, c.menu_bar_open_after);
    EXPECT_EQ(log.count("trigger-popup-mode"), c.popups);
    // The first two taps of a triple tap must not have started the inline mode as well.
    EXPECT_EQ(log.count("trigger-inline-mode"), c.panel ? 1 : 0);
    EXPECT_EQ(editor_text(), "hello world");
  }
}

}  // namespace
}  // namespace velto
