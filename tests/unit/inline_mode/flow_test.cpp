// The inline flow from the double tap to the answer: capture, stream, confirm, retranslate.
#include "flow_fixture.hpp"

namespace velto {
namespace {

// Follows one double tap to the preview and checks each side of it: the printed states, the
// request sent, the events for the panel, the window and the user's clipboard.
TEST_F(InlineFlowTest, DoubleTapCapturesStreamsAndPreviews) {
  ::testing::internal::CaptureStdout();
  open_preview();
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The nine characters are "hello wor", the part of the line before the caret. The "ld" after it
  // is not captured, which is why later tests find it behind the answer.
  EXPECT_NE(out.find("[InlineMode] Keyboard captured 9 chars\n"), std::string::npos);
  // The two lines are searched as one string, so the caret lookup must follow directly after the
  // change to LOADING.
  EXPECT_NE(out.find("[InlineMode] State: IDLE \u2192 LOADING\n[CursorPosition] Caret position"), std::string::npos);
  EXPECT_NE(out.find("[InlineMode] State: LOADING \u2192 PREVIEW\n"), std::string::npos);

  ASSERT_EQ(transformer.requests().size(), 1u);
  EXPECT_EQ(transformer.requests()[0].text, "hello wor");
  EXPECT_EQ(transformer.requests()[0].target_language, "en");
  EXPECT_EQ(transformer.requests()[0].action_mode, "translate");
  // The pieces must arrive separately and in order; the joined text is checked below through the
  // session.
  EXPECT_EQ(log.payloads("inline-translation-chunk"), (std::vector<Json>{"Hal", "lo"}));
  EXPECT_EQ(log.count("inline-translation-complete"), 1);
  EXPECT_EQ(state.inline_session.get_translation(), "Hallo");
  EXPECT_TRUE(desktop.input_tap.key_swallowing());

  // The panel opens under the caret line the text field reports.
  const auto panel = shell.window("inline-preview");
  ASSERT_TRUE(panel);
  EXPECT_TRUE(panel->visible);
  EXPECT_EQ(panel->frame.x, 200);
  EXPECT_EQ(panel->frame.y, 300 + 17 + 5);
  // The window the start made (hidden, its page loading), not a new one.
  const auto calls = shell.calls();
  // Exactly one creation over the whole run shows that the trigger reused the window and did not
  // build another.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "create_window inline-preview"), 1);
  EXPECT_TRUE(panel->non_activating);
  EXPECT_TRUE(panel->click_through);
  // Letters are swallowed while the preview is up; the user's clipboard is back.
  EXPECT_EQ(press_key(Key::A), TapDecision::Swallow);
  EXPECT_EQ(desktop.clipboard(), kUserClipboard);
}

// Runs the same flow through the real client against a local scripted server, so the parsing of
// the event stream and the request headers are covered too.
TEST_F(InlineFlowTest, StreamsThroughTheServiceClient) {
  velto::testing::ScriptedServer server;
  server.add_response(velto::testing::ScriptedResponse::stream({
      "event: response.output_text.delta\ndata: {\"delta\":\"Hal\"}\n\n",
      "event: response.output_text.delta\ndata: {\"delta\":\"lo\"}\n\n",
      "event: response.completed\ndata: {}\n\n",
  }));
  state.service.set_service_config({server.base_url(), "anonymous-key", std::chrono::milliseconds(5000)});
  // Clearing the fixture's transformer sends the request through the service client, which was
  // pointed at the scripted server just before.
  state.inline_session.set_transformer(nullptr);
  open_preview();
  EXPECT_EQ(log.payloads("inline-translation-chunk"), (std::vector<Json>{"Hal", "lo"}));
  EXPECT_EQ(log.count("inline-translation-complete"), 1);
  EXPECT_EQ(state.inline_session.get_translation(), "Hallo");
  ASSERT_EQ(server.requests().size(), 1u);
  // The signed-in user's token goes into the header, not the anonymous key from the configuration.
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer token");
  EXPECT_NE(server.requests()[0].body.find("hello wor"), std::string::npos);
  // The stream reaches the panel only through the inline events.
  EXPECT_EQ(log.count("translation-chunk"), 0);
}

TEST_F(InlineFlowTest, ConfirmReplacesTheSelection) {
  open_preview();
  // Dropping the actions of the capture makes the times below belong to the confirmation alone.
  desktop.clear_actions();
  EXPECT_EQ(press_key(Key::Return), TapDecision::Swallow);
  ASSERT_TRUE(reach(InlineState::Idle));
  ASSERT_TRUE(settle());
  // "Hallo" takes the place of the captured "hello wor", and the remaining "ld" follows it.
  EXPECT_EQ(editor_text(), "Hallold");
  EXPECT_FALSE(panel_shown());
  EXPECT_FALSE(desktop.input_tap.key_swallowing());
  const std::uint64_t activated = time_of("activate editor");
  const std::uint64_t pasted = time_of(kPaste);
  // The times are unsigned and subtracted below, so both actions must have been found first;
  // otherwise the difference would mean nothing.
  ASSERT_TRUE(activated && pasted);
  // The application is brought to the front first and gets 50 ms on the manual clock before the
  // paste keys. The old clipboard comes back at least 500 ms after them, because the application
  // reads the clipboard only when it handles the paste.
  EXPECT_EQ(pasted - activated, 50u);
  EXPECT_GE(time_of("clipboard restore") - pasted, 500u);
  EXPECT_EQ(desktop.clipboard(), kUserClipboard);
  // The session must forget the captured text and the panel's rectangle, so nothing of this run is
  // left for the next one.
  EXPECT_FALSE(state.inline_session.get_original_text());
  EXPECT_EQ(state.inline_session.panel.get_preview_window_rect().width, 0);
}

TEST_F(InlineFlowTest, ConfirmAppendsAfterTheTypedText) {
  ASSERT_TRUE(state.settings.set_output_mode("append"));
  open_preview();
  desktop.clear_actions();
  press_key(Key::Return);
  ASSERT_TRUE(reach(InlineState::Idle));
  ASSERT_TRUE(settle());
  // The captured text stays, then come a blank line and the answer, and the rest of the line
  // follows: "hello wor", "Hallo", "ld".
  EXPECT_EQ(editor_text(), "hello wor\n\nHallold");
  // The selection is collapsed before the paste, or the paste would replace the captured text. The
  // waits between the two add up to 90 ms.
  EXPECT_EQ(time_of(kPaste) - time_of(kCollapse), 10u + 50u + 30u);
  EXPECT_EQ(desktop.clipboard(), kUserClipboard);
}

// Where the panel takes the keyboard while it is shown (Wayland), Return and
// Escape arrive in its own window: they end the flow as the listener's do.
TEST_F(InlineFlowTest, ThePanelWindowsOwnKeysEndTheFlow) {
  // The key goes straight to the program's own window and bypasses the input tap that press_key
  // uses elsewhere.
  const auto press_in_panel = [&](Key key) {
    return shell.press_in_own_window(InputEvent{InputEventType::KeyDown, key, {}, {}});
  };
  open_preview();
  EXPECT_EQ(press_in_panel(Key::Escape), TapDecision::Swallow);
  ASSERT_TRUE(reach(InlineState::Idle));
  ASSERT_TRUE(settle());
  // Escape leaves the editor's text alone, so the second preview below can capture the same "hello
  // wor" again.
  EXPECT_EQ(editor_text(), "hello world");
  EXPECT_FALSE(panel_shown());
  EXPECT_EQ(desktop.clipboard(), kUserClipboard);

  open_preview();
  EXPECT_EQ(press_in_panel(Key::Return), TapDecision::Swallow);
  ASSERT_TRUE(reach(InlineState::Idle));
  ASSERT_TRUE(settle());
  EXPECT_EQ(editor_text(), "Hallold");
  EXPECT_FALSE(panel_shown());
  EXPECT_EQ(desktop.clipboard(), kUserClipboard);
  // Idle again, the program's windows keep their keys.
  EXPECT_EQ(press_in_panel(Key::Return), TapDecision::Pass);
}

TEST_F(InlineFlowTest, CancelWhileLoadingDropsTheLateResult) {
  // With hold set, the answer stays back until release() is called, which lets the test decide
  // when it comes in relation to the cancel.
  transformer.queue({.pieces = {"late"}, .result = std::string("late result"), .hold = true});
  double_tap();
  // The request has to be out before Escape is pressed; otherwise the cancel could come before
  // there was any result to drop.
  ASSERT_TRUE(transformer.wait_until_held(1));
  ASSERT_TRUE(reach(InlineState::Loading));
  EXPECT_EQ(press_key(Key::Escape), TapDecision::Swallow);
  // The keystroke capture leaves the text selected. The cancel collapses that selection, so that
  // the user's next key does not replace it.
  ASSERT_TRUE(wait_until([&] { return count_of(kCollapse) == 1; }));
  ASSERT_TRUE(reach(InlineState::Idle));
  // The answer is let go only after the state is Idle, so it arrives for a run that has ended and
  // must change nothing.
  transformer.release();
  ASSERT_TRUE(settle());
  EXPECT_EQ(state.inline_session.inline_state(), InlineState::Idle);
  EXPECT_FALSE(state.inline_session.get_translation());
  EXPECT_EQ(log.count("inline-translation-chunk"), 0);
  EXPECT_EQ(log.count("inline-translation-complete"), 0);
  EXPECT_EQ(editor_text(), "hello world");
  const auto editor = desktop.app("editor");
  // Caret and anchor are both back at 9, where the user was typing, with nothing selected.
  EXPECT_EQ(editor.caret, 9u);
  EXPECT_EQ(editor.anchor, 9u);
  EXPECT_FALSE(panel_shown());
}

TEST_F(InlineFlowTest, AStreamCancelledEarlierNeverReachesTheNextPanel) {
  // Answers are handed out in the order queued: the first request gets the held "old", the second
  // "new".
  transformer.queue({.pieces = {"old"}, .result = std::string("old result"), .hold = true});
  transformer.queue({.pieces = {"new"}, .result = std::string("new result")});
  double_tap();
  ASSERT_TRUE(transformer.wait_until_held(1));
  press_key(Key::Escape);
  ASSERT_TRUE(wait_until([&] { return count_of(kCollapse) == 1; }));
  // A trigger while the cancel still ends is ignored: tap again until one starts.
  // Each attempt waits for its decision, so repeated pairs never add up to
  // a triple tap.
  ASSERT_TRUE(wait_until([&] {
    double_tap();
    EXPECT_TRUE(wait_until([&] { return !state.key_listener.DEBOUNCE_PENDING.load(); }));
    std::this_thread::sleep_for(2ms);
    // A second request means that one of the taps started a new run; the first request is the
    // cancelled one.
    return transformer.requests().size() == 2;
  }));
  ASSERT_TRUE(reach(InlineState::Preview));
  transformer.release();  // the old stream finishes now
  ASSERT_TRUE(settle());
  // Only "new" may appear: the old stream ends while the second preview is up, so being in a valid
  // state is not enough for a piece to be accepted.
  EXPECT_EQ(log.payloads("inline-translation-chunk"), std::vector<Json>{"new"});
  EXPECT_EQ(log.count("inline-translation-complete"), 1);
  EXPECT_EQ(state.inline_session.get_translation(), "new result");
  EXPECT_EQ(state.inline_session.inline_state(), InlineState::Preview);
}

TEST_F(InlineFlowTest, RetranslateAfterASettingsChange) {
  open_preview();
  // Changing the setting alone sends nothing: the new language is used once the page asks for a
  // retranslation.
  ASSERT_TRUE(state.settings.set_target_language("de"));
  transformer.queue({.pieces = {"Gu", "ten"}, .result = std::string("Guten")});
  ::testing::internal::CaptureStdout();
  shell.page_emit("inline-retranslate", nullptr);
  ASSERT_TRUE(wait_until([&] { return transformer.requests().size() == 2; }));
  ASSERT_TRUE(reach(InlineState::Preview));
  ASSERT_TRUE(settle());
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The state goes from PREVIEW straight back to LOADING, without passing through IDLE, and the
  // second request carries the same text as the first.
  EXPECT_NE(out.find("[InlineMode] State: PREVIEW \u2192 LOADING\n"), std::string::npos);
  EXPECT_EQ(transformer.requests()[1].text, "hello wor");
  EXPECT_EQ(transformer.requests()[1].target_language, "de");
  EXPECT_EQ(state.inline_session.get_translation(), "Guten");
  press_key(Key::Return);
  ASSERT_TRUE(reach(InlineState::Idle));
  ASSERT_TRUE(settle());
  // The second answer is the one written: "Guten" followed by the "ld" left after the caret.
  EXPECT_EQ(editor_text(), "Gutenld");
}

TEST_F(InlineFlowTest, TabCyclesTheInstructionsAndAsksAgain) {
  ASSERT_TRUE(state.settings.set_instructions({{"Formal", "Be formal."}, {"Short", "Be short."}}));
  ASSERT_TRUE(state.settings.set_default_instruction("Short"));
  open_preview();
  ASSERT_EQ(transformer.requests().size(), 1u);
  EXPECT_EQ(transformer.requests()[0].instruction, "Be short.");
  // The default one, then after each Tab: none (after the last), the first, the second.
  struct Step {
    std::string sent;
    Json name;
  };
  // The null name stands for no instruction, which is a place of its own in the cycle: with two
  // instructions it takes three Tabs to return to the start.
  const Step steps[] = {{"", nullptr}, {"Be formal.", "Formal"}, {"Be short.", "Short"}};
  // Opening the preview already made one request, so each Tab is awaited as one more than the
  // count so far.
  std::size_t asked = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name.dump());
    transformer.queue({.pieces = {"re", "sult"}, .result = std::string("result")});
    EXPECT_EQ(press_key(Key::Tab), TapDecision::Swallow);
    ASSERT_TRUE(wait_until([&] { return transformer.requests().size() == asked + 1; }));
    ASSERT_TRUE(reach(InlineState::Preview));
    ASSERT_TRUE(settle());
    ++asked;
    EXPECT_EQ(transformer.requests().back().instruction, step.sent);
    EXPECT_EQ(transformer.requests().back().text, "hello wor");
    EXPECT_EQ(log.payloads("inline-instruction-changed").back(), (Json{{"name", step.name}, {"restarted", true}}));
    // The event says restarted because a new request began, while the command merely reports the
    // current name and answers false, even right after a Tab.
    EXPECT_EQ(shell.invoke("inline-preview", "get_inline_instruction", Json::object()),
              (Json{{"name", step.name}, {"restarted", false}}));
  }
  // The first name the page heard came as the panel showed.
  EXPECT_EQ(log.payloads("inline-instruction-changed").front(), (Json{{"name", "Short"}, {"restarted", false}}));
  press_key(Key::Return);
  ASSERT_TRUE(reach(InlineState::Idle));
  ASSERT_TRUE(settle());
  EXPECT_EQ(editor_text(), "resultld");
}

TEST_F(InlineFlowTest, TabWhileLoadingDropsTheEarlierAnswer) {
  // No default is set, so the first request goes out without an instruction and Tab moves on to
  // "Formal", the first in the list.
  ASSERT_TRUE(state.settings.set_instructions({{"Formal", "Be formal."}}));
  transformer.queue({.pieces = {"old"}, .result = std::string("old result"), .hold = true});
  transformer.queue({.pieces = {"new"}, .result = std::string("new result")});
  double_tap();
  // The first answer must be held and the state still Loading when Tab is pressed, or this would
  // be a Tab in the preview.
  ASSERT_TRUE(transformer.wait_until_held(1));
  ASSERT_TRUE(reach(InlineState::Loading));
  press_key(Key::Tab);
  ASSERT_TRUE(wait_until([&] { return transformer.requests().size() == 2; }));
  ASSERT_TRUE(reach(InlineState::Preview));
  transformer.release();  // the first stream ends after the second
  ASSERT_TRUE(settle());
  EXPECT_EQ(transformer.requests()[0].instruction, "");
  EXPECT_EQ(transformer.requests()[1].instruction, "Be formal.");
  // The first stream's piece and result are both dropped, although it ends last.
  EXPECT_EQ(log.payloads("inline-translation-chunk"), std::vector<Json>{"new"});
  EXPECT_EQ(state.inline_session.get_translation(), "new result");
}

TEST_F(InlineFlowTest, WithoutInstructionsTabAsksAgainWithNone) {
  ASSERT_TRUE(state.settings.set_instructions({}));
  open_preview();
  transformer.queue({.pieces = {"again"}, .result = std::string("again")});
  press_key(Key::Tab);
  // With an empty list there is nothing to move to, but Tab still sends a new request, and the
  // page is told of a restart with a null name.
  ASSERT_TRUE(wait_until([&] { return transformer.requests().size() == 2; }));
  ASSERT_TRUE(reach(InlineState::Preview));
  ASSERT_TRUE(settle());
  EXPECT_EQ(transformer.requests()[1].instruction, "");
  EXPECT_EQ(log.payloads("inline-instruction-changed").back(), (Json{{"name", nullptr}, {"restarted", true}}));
}

// Without a line read through accessibility the capture types keys the user
// would see: it waits for the decision, and so does the card.
TEST_F(InlineFlowTest, TheKeystrokeCaptureWaitsForTheDecision) {
  // In this mode a wait on the clock lasts until the test advances it, so the decision stays open
  // as long as the checks need.
  clock.set_mode(ManualClock::Mode::Blocking);
  double_tap();
  ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));  // the decision timer
  // Time for the second tap's worker (real time; the decision's clock stands
  // still): it finds no readable line and shows nothing, asks nothing, types nothing.
  const auto until = std::chrono::steady_clock::now() + 200ms;
  // The loop runs the shell's pending jobs as well, because a panel wrongly requested by the
  // worker would otherwise stay queued and go unnoticed.
  while (std::chrono::steady_clock::now() < until) {
    shell.run_pending();
    ASSERT_FALSE(panel_shown());
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(state.inline_session.inline_state(), InlineState::Idle);
  EXPECT_TRUE(transformer.requests().empty());
  EXPECT_TRUE(desktop.posted_keys().empty());
  // Advancing by exactly the decision delay ends the wait, and the trigger event follows.
  clock.advance(std::chrono::milliseconds(kDecisionDelayMs));
  ASSERT_TRUE(log.wait_for("trigger-inline-mode"));
  // The capture and the later steps wait on the same clock, so it has to move by itself again for
  // the flow to reach the preview.
  clock.set_mode(ManualClock::Mode::AutoAdvance);
  ASSERT_TRUE(reach(InlineState::Preview));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(panel_shown());
  // Keys have been posted by now, which shows that the text was captured with keystrokes, and only
  // after the decision.
  EXPECT_FALSE(desktop.posted_keys().empty());
}

}  // namespace
}  // namespace velto
