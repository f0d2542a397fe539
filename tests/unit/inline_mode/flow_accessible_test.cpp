// The inline flow where the line is read and written through accessibility.
#include "flow_fixture.hpp"

namespace velto {
namespace {

TEST_F(AccessibleFlowTest, ReturnReplacesOrAppendsAndEscapeLeavesTheText) {
  struct Case {
    const char* name;
    const char* output_mode;
    Key key;
    std::string text_after;
    std::size_t caret_after;
  };
  const Case cases[] = {
      {"replace", "replace", Key::Return, "Hallold", 5},
      {"append", "append", Key::Return, "hello wor\n\nHallold", 16},
      {"escape", "replace", Key::Escape, "hello world", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.update_app("editor", [](auto& a) {
      a.text = "hello world";
      a.caret = a.anchor = 9;
    });
    ASSERT_TRUE(state.settings.set_output_mode(c.output_mode));
    desktop.clear_actions();
    open_preview();
    EXPECT_EQ(transformer.requests().back().text, "hello wor");
    press_key(c.key);
    ASSERT_TRUE(reach(InlineState::Idle));
    ASSERT_TRUE(settle());
    const auto editor = desktop.app("editor");
    EXPECT_EQ(editor.text, c.text_after);
    EXPECT_EQ(editor.caret, c.caret_after);
    EXPECT_EQ(editor.anchor, c.caret_after);
    EXPECT_TRUE(desktop.posted_keys().empty());
    EXPECT_FALSE(clipboard_touched());
    EXPECT_EQ(desktop.clipboard(), kUserClipboard);
    EXPECT_FALSE(panel_shown());
    EXPECT_FALSE(state.inline_session.get_accessible_line());
  }
}

// When the element refuses the change, or its line is no longer what was
// read, the answer is pasted over the line with keystrokes instead.
TEST_F(AccessibleFlowTest, ConfirmFallsBackToPastingWhenTheWriteFails) {
  desktop.update_app("editor", [](auto& a) {
    a.text = "hello world";
    a.caret = a.anchor = 9;
  });
  open_preview();
  desktop.update_app("editor", [](auto& a) { a.replace_error = AxError{AxError::kCannotComplete}; });
  desktop.clear_actions();
  press_key(Key::Return);
  ASSERT_TRUE(reach(InlineState::Idle));
  ASSERT_TRUE(settle());
  EXPECT_EQ(editor_text(), "Hallold");
  EXPECT_EQ(count_of("key down Shift+Home"), 1);
  EXPECT_EQ(count_of(kPaste), 1);
  EXPECT_EQ(desktop.clipboard(), kUserClipboard);
}

// The line changed between the capture and Return (the user typed on): it is
// kept as the user has it, nothing is selected or pasted, and the panel
// offers the answer instead. Escape leaves it at that.
TEST_F(AccessibleFlowTest, ALineThatChangedBeforeReturnIsKept) {
  struct Case {
    const char* name;
    std::string text_now;
  };
  const Case cases[] = {
      {"a letter changed", "jello world"},
      {"a line typed above it", "Dear Bob,\nhello world"},
      {"the line cut shorter than it was read", "hel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.update_app("editor", [](auto& a) {
      a.text = "hello world";
      a.caret = a.anchor = 9;
    });
    const std::size_t requests_before = transformer.requests().size();
    open_preview();
    desktop.update_app("editor", [&](auto& a) { a.text = c.text_now; });
    desktop.clear_actions();
    log.clear();
    press_key(Key::Return);
    ASSERT_TRUE(wait_until([&] { return !log.payloads("inline-line-changed").empty(); }));
    ASSERT_TRUE(reach(InlineState::Preview));
    EXPECT_EQ(log.payloads("inline-line-changed"), std::vector<Json>{"Hallo"});
    EXPECT_TRUE(panel_shown());
    press_key(Key::Escape);
    ASSERT_TRUE(reach(InlineState::Idle));
    ASSERT_TRUE(settle());
    EXPECT_EQ(editor_text(), c.text_now);
    EXPECT_TRUE(desktop.posted_keys().empty());
    EXPECT_FALSE(clipboard_touched());
    EXPECT_EQ(desktop.clipboard(), kUserClipboard);
    EXPECT_EQ(transformer.requests().size(), requests_before + 1);
  }
}

// The offer's two choices. Return transforms the line the user has now: a
// new capture and request, whose answer Return then writes in its place.
// Copy puts the answer on the clipboard and leaves it there, the user's
// explicit choice: no restore gives the old clipboard back.
TEST_F(AccessibleFlowTest, TheOfferTransformsTheNewLineOrCopiesTheAnswer) {
  struct Case {
    const char* name;
    bool copy;
    std::string text_after;
    std::map<std::string, std::string> clipboard_after;
    std::size_t requests;
  };
  const Case cases[] = {
      {"transform the new line", false, "Neuld", kUserClipboard, 2},
      {"copy the answer", true, "jello world", {{"text/plain", "Hallo"}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.set_clipboard(kUserClipboard);
    desktop.update_app("editor", [](auto& a) {
      a.text = "hello world";
      a.caret = a.anchor = 9;
    });
    const std::size_t requests_before = transformer.requests().size();
    open_preview();
    desktop.update_app("editor", [](auto& a) { a.text = "jello world"; });
    log.clear();
    press_key(Key::Return);
    ASSERT_TRUE(wait_until([&] { return !log.payloads("inline-line-changed").empty(); }));
    ASSERT_TRUE(reach(InlineState::Preview));
    desktop.clear_actions();
    if (c.copy) {
      shell.page_emit("inline-copy-answer", nullptr);
    } else {
      transformer.queue({{"Neu"}, std::string("Neu")});
      log.clear();
      press_key(Key::Return);
      ASSERT_TRUE(wait_until([&] { return !log.payloads("inline-translation-complete").empty(); }));
      ASSERT_TRUE(reach(InlineState::Preview));
      ASSERT_EQ(transformer.requests().size(), requests_before + 2);
      EXPECT_EQ(transformer.requests().back().text, "jello wor");
      press_key(Key::Return);
    }
    ASSERT_TRUE(reach(InlineState::Idle));
    ASSERT_TRUE(settle());
    clock.advance(10s);  // past any clipboard restore
    ASSERT_TRUE(settle());
    EXPECT_EQ(editor_text(), c.text_after);
    EXPECT_TRUE(desktop.posted_keys().empty());
    EXPECT_EQ(desktop.clipboard(), c.clipboard_after);
    EXPECT_EQ(transformer.requests().size(), requests_before + c.requests);
    EXPECT_FALSE(state.inline_session.LINE_CHANGED_OFFER.load());
  }
}

// The history keeps an answer the user accepted (Return wrote it, or the
// offer's copy put it on the clipboard), with the line it was read from, the
// application and the mode its request had; nothing the user turned down or
// never got (Escape, an error), nothing of a line that changed until its
// answer is copied, and nothing at all while the history is off.
TEST_F(AccessibleFlowTest, TheHistoryKeepsTheAnswersTheUserAccepted) {
  using Entry = settings::HistoryEntry;
  struct Case {
    const char* name;
    bool history_on;
    std::string ending;  // "return", "escape", "error then return", "changed then escape", "changed then copy"
    std::optional<settings::AppRule> rule;
    std::optional<Entry> kept;  // id and time aside
  };
  const Entry translated{0, 0, "Editor", "hello wor", "Hallo", "translate"};
  Entry rewritten = translated;
  rewritten.mode = "rewrite";
  const Case cases[] = {
      {"return", true, "return", std::nullopt, translated},
      {"history off", false, "return", std::nullopt, std::nullopt},
      {"the mode of the application's rule", true, "return",
       settings::AppRule{"editor", false, "rewrite", "", std::nullopt}, rewritten},
      {"escape", true, "escape", std::nullopt, std::nullopt},
      {"an error, then return", true, "error then return", std::nullopt, std::nullopt},
      {"a changed line left", true, "changed then escape", std::nullopt, std::nullopt},
      {"a changed line's answer copied", true, "changed then copy", std::nullopt, translated},
      {"a changed line's answer copied, history off", false, "changed then copy", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(state.history.clear());
    ASSERT_TRUE(state.settings.set_history_enabled(c.history_on));
    ASSERT_TRUE(state.settings.set_app_rules(c.rule ? std::vector{*c.rule} : std::vector<settings::AppRule>{}));
    desktop.update_app("editor", [](auto& a) {
      a.text = "hello world";
      a.caret = a.anchor = 9;
    });
    if (c.ending.starts_with("error"))
      transformer.queue({.pieces = {}, .result = std::unexpected(std::string("down"))});
    open_preview();
    log.clear();
    const std::uint64_t before = clock.now_millis();
    if (c.ending.starts_with("changed")) {
      desktop.update_app("editor", [](auto& a) { a.text = "jello world"; });
      press_key(Key::Return);
      ASSERT_TRUE(wait_until([&] { return !log.payloads("inline-line-changed").empty(); }));
      ASSERT_TRUE(reach(InlineState::Preview));
      if (c.ending.ends_with("copy")) {
        shell.page_emit("inline-copy-answer", nullptr);
      } else {
        press_key(Key::Escape);
      }
    } else {
      press_key(c.ending == "escape" ? Key::Escape : Key::Return);
    }
    ASSERT_TRUE(reach(InlineState::Idle));
    ASSERT_TRUE(settle());
    const std::vector<Entry> entries = state.history.list();
    if (!c.kept) {
      EXPECT_TRUE(entries.empty());
      EXPECT_EQ(log.count("history-changed"), 0);
      continue;
    }
    ASSERT_EQ(entries.size(), 1u);
    Entry got = entries[0];
    EXPECT_GE(got.time_ms, before);
    EXPECT_LE(got.time_ms, clock.now_millis());
    got.id = got.time_ms = 0;
    EXPECT_EQ(got, *c.kept);
    EXPECT_EQ(log.count("history-changed"), 1);
    // Only its owner reads the file.
    struct stat info {};
    ASSERT_EQ(::stat(settings::get_history_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

// Writes that fail part-way or time out, as the fake accessible text makes
// them. The user's line is never lost (a delete whose insert was refused is
// put back), the answer is never written twice (a timed-out write that landed
// all the same is not pasted again), and a keystroke paste follows only a
// write that left the element as it was.
TEST_F(AccessibleFlowTest, WritesThatFailPartWayOrTimeOutLoseNothingAndWriteOnce) {
  using TimedOut = FakeAccessibleText::TimedOutWrite;
  struct Case {
    const char* name;
    const char* output_mode;
    bool refuse_inserts_after_delete;
    TimedOut timed_out;
    std::string text_after;
    int pastes;
    const char* logged;  // an action of the fake that must have happened once
  };
  const Case cases[] = {
      {"the line deleted, the insert refused: put back", "replace", true, TimedOut::No, "hello world", 0,
       "ax delete 0+9, insert refused"},
      {"append timed out and landed", "append", false, TimedOut::Landed, "hello wor\n\nHallold", 0,
       "ax replace 9+0 \n\nHallo timed out, landed"},
      {"append timed out, cancelled: pasted once", "append", false, TimedOut::Cancelled, "hello wor\n\nHallold", 1,
       "ax replace 9+0 timed out, cancelled"},
      {"replace timed out and landed", "replace", false, TimedOut::Landed, "Hallold", 0,
       "ax replace 0+9 Hallo timed out, landed"},
      {"replace timed out, cancelled: pasted once", "replace", false, TimedOut::Cancelled, "Hallold", 1,
       "ax replace 0+9 timed out, cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.update_app("editor", [](auto& a) {
      a.text = "hello world";
      a.caret = a.anchor = 9;
    });
    ASSERT_TRUE(state.settings.set_output_mode(c.output_mode));
    desktop.accessible_text.refuse_inserts_after_delete(c.refuse_inserts_after_delete);
    desktop.accessible_text.time_out_writes(c.timed_out);
    open_preview();
    desktop.clear_actions();
    press_key(Key::Return);
    ASSERT_TRUE(reach(InlineState::Idle));
    ASSERT_TRUE(settle());
    desktop.accessible_text.refuse_inserts_after_delete(false);
    desktop.accessible_text.time_out_writes(TimedOut::No);
    EXPECT_EQ(count_of(c.logged), 1);
    EXPECT_EQ(count_of(kPaste), c.pastes);
    EXPECT_EQ(editor_text(), c.text_after);
    EXPECT_EQ(desktop.clipboard(), kUserClipboard);
  }
}

// A write the element answers at once and applies later is taken for done:
// nothing is pasted, and the text changes when the element applies it.
TEST_F(AccessibleFlowTest, AWriteThatLandsLateIsTakenForDone) {
  desktop.accessible_text.land_writes_late(10s);
  open_preview();
  desktop.clear_actions();
  press_key(Key::Return);
  ASSERT_TRUE(reach(InlineState::Idle));
  ASSERT_TRUE(settle());
  EXPECT_EQ(count_of(kPaste), 0);
  EXPECT_TRUE(desktop.posted_keys().empty());
  EXPECT_EQ(editor_text(), "hello world");
  clock.advance(10s);
  EXPECT_EQ(editor_text(), "Hallold");
  EXPECT_EQ(count_of("ax write landed in editor"), 1);
}

// The second release reads the line, starts the request and shows the card
// while the double-tap decision is still open; the decision keeps it.
TEST_F(AccessibleFlowTest, TheCardShowsAtTheSecondRelease) {
  clock.set_mode(ManualClock::Mode::Blocking);
  double_tap();
  ASSERT_TRUE(wait_until([&] { return panel_shown() && state.inline_session.get_translation(); }));
  ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));  // the decision timer, still running
  EXPECT_EQ(log.count("trigger-inline-mode"), 0);
  EXPECT_EQ(state.inline_session.inline_state(), InlineState::Preview);
  EXPECT_EQ(log.payloads("inline-translation-chunk"), (std::vector<Json>{"Hal", "lo"}));
  EXPECT_TRUE(desktop.posted_keys().empty());
  // The card sits under the caret line the text field reports, as the trigger's would.
  EXPECT_EQ(shell.window("inline-preview")->frame.y, 300 + 17 + 5);
  clock.advance(std::chrono::milliseconds(kDecisionDelayMs));
  ASSERT_TRUE(log.wait_for("trigger-inline-mode"));
  clock.set_mode(ManualClock::Mode::AutoAdvance);
  ASSERT_TRUE(settle());
  EXPECT_EQ(transformer.requests().size(), 1u);  // the decision kept the card: nothing asked again
  EXPECT_EQ(log.count("inline-translation-complete"), 1);
  EXPECT_TRUE(panel_shown());
  // After the window a tap is the panel's again.
  desktop.input_tap.deliver(InputEvent{InputEventType::FlagsChanged, Key::AltLeft, Modifier::Alt, {}});
  desktop.input_tap.deliver(InputEvent{InputEventType::FlagsChanged, Key::AltLeft, {}, {}});
  ASSERT_TRUE(log.wait_for("inline-settings-toggled"));
  EXPECT_EQ(log.count("trigger-popup-mode"), 0);
  press_key(Key::Return);
  ASSERT_TRUE(reach(InlineState::Idle));
  ASSERT_TRUE(settle());
  EXPECT_EQ(editor_text(), "Hallold");
  EXPECT_FALSE(clipboard_touched());
}

// Escape or Return on the early card, inside the window: the user's answer.
// The decision that runs out afterwards starts nothing.
TEST_F(AccessibleFlowTest, EscapeOrReturnInsideTheDecisionWindow) {
  struct Case {
    const char* name;
    Key key;
    std::string text_after;
  };
  const Case cases[] = {{"Escape", Key::Escape, "hello world"}, {"Return", Key::Return, "Hallold"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.update_app("editor", [](auto& a) {
      a.text = "hello world";
      a.caret = a.anchor = 9;
    });
    clock.set_mode(ManualClock::Mode::Blocking);
    const std::size_t requests_before = transformer.requests().size();
    const int triggers_before = log.count("trigger-inline-mode");
    double_tap();
    ASSERT_TRUE(reach(InlineState::Preview));
    ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));  // inside the window
    press_key(c.key);
    ASSERT_TRUE(reach(InlineState::Idle));
    clock.advance(std::chrono::milliseconds(kDecisionDelayMs));
    clock.set_mode(ManualClock::Mode::AutoAdvance);
    ASSERT_TRUE(settle());
    EXPECT_EQ(log.count("trigger-inline-mode"), triggers_before);
    EXPECT_EQ(transformer.requests().size(), requests_before + 1);
    EXPECT_FALSE(panel_shown());
    EXPECT_EQ(editor_text(), c.text_after);
    EXPECT_TRUE(desktop.posted_keys().empty());
    clock.advance(1s);  // the next double tap is a sequence of its own
  }
}

// A service slower than the decision: the card is shown (loading) when the
// decision falls, and the words follow as they come.
TEST_F(AccessibleFlowTest, TheCardDoesNotWaitForASlowService) {
  transformer.queue({.pieces = {"Hal", "lo"}, .result = std::string("Hallo"), .hold = true});
  clock.set_mode(ManualClock::Mode::Blocking);
  double_tap();
  ASSERT_TRUE(transformer.wait_until_held(1));
  ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));  // the decision timer
  clock.advance(std::chrono::milliseconds(kDecisionDelayMs));
  ASSERT_TRUE(log.wait_for("trigger-inline-mode"));
  clock.set_mode(ManualClock::Mode::AutoAdvance);
  ASSERT_TRUE(wait_until([&] { return panel_shown(); }));
  EXPECT_EQ(state.inline_session.inline_state(), InlineState::Loading);
  EXPECT_EQ(log.count("inline-translation-chunk"), 0);
  EXPECT_FALSE(state.inline_session.get_translation());
  transformer.release();
  ASSERT_TRUE(reach(InlineState::Preview));
  ASSERT_TRUE(settle());
  EXPECT_EQ(log.payloads("inline-translation-chunk"), (std::vector<Json>{"Hal", "lo"}));
  EXPECT_EQ(state.inline_session.get_translation(), "Hallo");
  press_key(Key::Return);
  ASSERT_TRUE(reach(InlineState::Idle));
  ASSERT_TRUE(settle());
  EXPECT_EQ(editor_text(), "Hallold");
}

// A third tap inside the window turns the taps into the popup trigger: the
// card the second release showed goes away, with no key sent and the text
// as it was, and what a triple tap shows comes instead.
TEST_F(AccessibleFlowTest, AThirdTapTakesTheEarlyCardAway) {
  struct Case {
    const char* name;
    bool answer_held;  // the card still loading, or showing the answer
  };
  for (const Case c : {Case{"loading", true}, Case{"answer shown", false}}) {
    SCOPED_TRACE(c.name);
    core->app().key_listener.resume();
    const std::size_t requests_before = transformer.requests().size();
    const int popups_before = log.count("trigger-popup-mode");
    if (c.answer_held) transformer.queue({.pieces = {"un", "seen"}, .result = std::string("unseen"), .hold = true});
    clock.set_mode(ManualClock::Mode::Blocking);
    double_tap();
    ASSERT_TRUE(wait_until([&] { return panel_shown(); }));
    if (!c.answer_held) {
      ASSERT_TRUE(reach(InlineState::Preview));
    }
    ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));  // inside the window
    desktop.input_tap.deliver(InputEvent{InputEventType::FlagsChanged, Key::AltLeft, Modifier::Alt, {}});
    desktop.input_tap.deliver(InputEvent{InputEventType::FlagsChanged, Key::AltLeft, {}, {}});
    ASSERT_TRUE(wait_until([&] { return log.count("trigger-popup-mode") == popups_before + 1; }));
    ASSERT_TRUE(reach(InlineState::Idle));
    if (c.answer_held) transformer.release();  // the dropped stream ends now
    clock.advance(std::chrono::milliseconds(kDecisionDelayMs));
    clock.set_mode(ManualClock::Mode::AutoAdvance);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(panel_shown());
    EXPECT_EQ(log.count("trigger-inline-mode"), 0);
    EXPECT_EQ(log.count("inline-toggle-settings"), 0);
    EXPECT_EQ(log.count("show-magic-bar-window"), popups_before + 1);  // what a triple tap shows
    EXPECT_EQ(transformer.requests().size(), requests_before + 1);
    EXPECT_FALSE(state.inline_session.get_translation());
    EXPECT_FALSE(state.inline_session.get_accessible_line());
    EXPECT_EQ(editor_text(), "hello world");
    EXPECT_TRUE(desktop.posted_keys().empty());
    EXPECT_FALSE(clipboard_touched());
    clock.advance(1s);
  }
  core->app().key_listener.resume();

  // The next double tap starts afresh: the dropped answer is not the one shown.
  log.clear();
  open_preview();
  EXPECT_EQ(transformer.requests().size(), 3u);
  EXPECT_EQ(log.payloads("inline-translation-chunk"), (std::vector<Json>{"Hal", "lo"}));
}

}  // namespace
}  // namespace velto
