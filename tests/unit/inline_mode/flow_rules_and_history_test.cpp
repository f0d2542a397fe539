// The inline flow with applications' rules, and the history it keeps.
#include "flow_fixture.hpp"

namespace velto {
namespace {

// Each case brings up an application that a built-in or user rule ignores, then triggers the flow
// three ways: two slow taps, a fast double tap and the event itself. A hook records what the
// desktop is asked, so the test can tell "nothing happened" from "it was read, then dropped".
TEST_F(InlineFlowTest, TheDoubleTapDoesNothingInAnIgnoredApplication) {
  struct Case {
    const char* name;
    std::string app_name;  // the id its window reports
    std::vector<settings::AppRule> rules;
  };
  // A rule lists the application's id, ignore, action mode, target language and instruction. The
  // first two cases give no user rules, so only built-in ones can hold. In the third, the rule
  // says "kitty" and the window "Kitty", so ids must be compared without regard to case.
  const Case cases[] = {
      {"a password manager, ignored from the start", "KeePassXC", {}},
      {"the keyring's prompt", "Gcr-prompter", {}},
      {"the user's rule, in another case", "Kitty", {{"kitty", true, "", "", std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(state.settings.set_app_rules(c.rules));
    FakeDesktop::FakeApp ignored;
    ignored.identity = {"ignored", c.app_name};
    ignored.text = "secret words";
    // Position 12 is the end of "secret words", and with caret and anchor equal nothing is
    // selected. A flow that did run would therefore have text before the caret to take.
    ignored.caret = ignored.anchor = 12;
    ignored.editable_text = true;  // readable through accessibility, yet never read
    desktop.add_app(ignored);
    std::vector<std::string> reads;
    std::mutex reads_mutex;
    // The hook holds references to this iteration's reads and mutex, so it has to be taken off
    // again before the iteration ends. The lock allows the desktop to be asked from another thread
    // than the test's.
    desktop.set_call_hook([&](std::string_view call) {
      std::lock_guard lock(reads_mutex);
      // Asking which application is in front is allowed, since the rule cannot be matched without
      // it. Any other recorded call counts as a read.
      if (call != "frontmost_app") reads.emplace_back(call);
    });
    desktop.clear_actions();
    // Once the first tap's lookup answered, the second press is the user's
    // (a lone Alt keeps its meaning: menu bars open on it).
    const InputEvent press{InputEventType::FlagsChanged, Key::AltLeft, Modifier::Alt, {}};
    const InputEvent release{InputEventType::FlagsChanged, Key::AltLeft, {}, {}};
    desktop.input_tap.deliver(press);
    desktop.input_tap.deliver(release);
    // Waiting here lets the lookup started by the first tap finish before the second press.
    // Without it this would be the fast case tested further down.
    ASSERT_TRUE(settle());
    EXPECT_EQ(desktop.input_tap.deliver(press), TapDecision::Pass);
    desktop.input_tap.deliver(release);
    ASSERT_TRUE(settle());
    // Taps faster than the lookup, and the trigger a shortcut fires: the flows decide.
    double_tap();
    ASSERT_TRUE(settle());
    // The event skips the key listener altogether, so here the flow itself has to apply the rule.
    core->events().emit("trigger-inline-mode", nullptr);
    ASSERT_TRUE(settle());
    EXPECT_EQ(state.inline_session.inline_state(), InlineState::Idle);
    EXPECT_FALSE(panel_shown());
    EXPECT_TRUE(transformer.requests().empty());
    EXPECT_TRUE(desktop.posted_keys().empty());
    EXPECT_EQ(desktop.clipboard(), kUserClipboard);
    EXPECT_EQ(desktop.app("ignored").text, "secret words");
    {
      std::lock_guard lock(reads_mutex);
      // The message after << is evaluated only when the check fails, so front() is not called on
      // an empty vector.
      EXPECT_TRUE(reads.empty()) << reads.front();
    }
    desktop.set_call_hook(nullptr);
    // The next case adds an application under the same id, so this one has to go first, and the
    // editor comes back to the front.
    desktop.remove_app("ignored");
    desktop.set_frontmost("editor");
  }
  // Turned off, the built-in rule no longer holds.
  ASSERT_TRUE(state.settings.set_builtin_rules_off({"keepassxc"}));
  // The same name that was ignored in the first case above now goes through. Its built-in rule is
  // switched off by the lower-case key "keepassxc".
  FakeDesktop::FakeApp keepass;
  keepass.identity = {"keepass", "KeePassXC"};
  keepass.text = "hello";
  keepass.caret = keepass.anchor = 5;
  desktop.add_app(keepass);
  open_preview();
  ASSERT_EQ(transformer.requests().size(), 1u);
  EXPECT_EQ(transformer.requests()[0].text, "hello");
}

// Checks how a rule's fields combine with the settings. An empty mode or language falls back to
// the settings' value. The instruction has three meanings: nullopt takes the default, an empty
// string means none, and a name is looked up in the list.
TEST_F(InlineFlowTest, AnApplicationsRuleGivesTheModeLanguageAndInstruction) {
  ASSERT_TRUE(state.settings.set_instructions({{"Formal", "Be formal."}, {"Short", "Be short."}}));
  ASSERT_TRUE(state.settings.set_default_instruction("Formal"));
  struct Case {
    const char* name;
    settings::AppRule rule;
    std::string language, mode, instruction;  // sent
  };
  // With "Formal" as the default, nullopt sends "Be formal.". "Gone" is not in the list and sends
  // an empty instruction, not the default. "EDITOR" in the first rule again matches the
  // application whatever the case.
  const Case cases[] = {
      {"every default named", {"EDITOR", false, "rewrite", "de", "Short"}, "de", "rewrite", "Be short."},
      {"none named: the settings'", {"editor", false, "", "", std::nullopt}, "en", "translate", "Be formal."},
      {"no instruction there", {"editor", false, "", "fr", ""}, "fr", "translate", ""},
      {"an instruction deleted since counts as none", {"editor", false, "", "", "Gone"}, "en", "translate", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(state.settings.set_app_rules({c.rule}));
    transformer.queue({});
    open_preview();
    // The requests add up over the cases, so the last one belongs to this case.
    const TransformRequest sent = transformer.requests().back();
    EXPECT_EQ(sent.target_language, c.language);
    EXPECT_EQ(sent.action_mode, c.mode);
    EXPECT_EQ(sent.instruction, c.instruction);
    // Escape ends the preview without writing to the editor, so the next case starts from Idle
    // with the same text.
    press_key(Key::Escape);
    ASSERT_TRUE(reach(InlineState::Idle));
    ASSERT_TRUE(settle());
  }
  // Tab keeps the application's language and mode; a change on the panel
  // (a retranslation) gives the settings' back.
  ASSERT_TRUE(state.settings.set_app_rules({{"editor", false, "rewrite", "de", "Short"}}));
  open_preview();
  transformer.queue({});
  press_key(Key::Tab);
  // The four cases and the preview just opened made five requests, so the one Tab causes is the
  // sixth, at index 5.
  ASSERT_TRUE(wait_until([&] { return transformer.requests().size() == 6; }));
  ASSERT_TRUE(settle());
  EXPECT_EQ(transformer.requests()[5].target_language, "de");
  EXPECT_EQ(transformer.requests()[5].action_mode, "rewrite");
  EXPECT_EQ(transformer.requests()[5].instruction, "");  // none after the last
  // The rule is still in place, yet this seventh request carries "en" and "translate" from the
  // settings, not "de" and "rewrite" from the rule.
  core->events().emit("inline-retranslate", nullptr);
  ASSERT_TRUE(wait_until([&] { return transformer.requests().size() == 7; }));
  ASSERT_TRUE(settle());
  EXPECT_EQ(transformer.requests()[6].target_language, "en");
  EXPECT_EQ(transformer.requests()[6].action_mode, "translate");
}

TEST_F(InlineFlowTest, TheCardOfTheSecondReleaseFollowsTheApplicationsRule) {
  // Read through accessibility, the card shows at the second release: its
  // request and the Tab after it carry the rule's language and instruction.
  ASSERT_TRUE(state.settings.set_instructions({{"Formal", "Be formal."}, {"Short", "Be short."}}));
  // The rule names "Formal", the first of the two instructions, so a later Tab has "Short" to move
  // on to. Its empty mode leaves the settings' mode in force.
  ASSERT_TRUE(state.settings.set_app_rules({{"notes", false, "", "fr", "Formal"}}));
  FakeDesktop::FakeApp notes;
  notes.identity = {"notes", "Notes"};
  notes.text = "hello";
  notes.caret = notes.anchor = 5;
  notes.editable_text = true;
  desktop.add_app(notes);
  open_preview();
  ASSERT_EQ(transformer.requests().size(), 1u);
  EXPECT_EQ(transformer.requests()[0].target_language, "fr");
  EXPECT_EQ(transformer.requests()[0].instruction, "Be formal.");
  // No posted keys proves that the text came through accessibility and not from the keystroke
  // capture, which would also have produced "hello".
  EXPECT_TRUE(desktop.posted_keys().empty());
  transformer.queue({});
  press_key(Key::Tab);
  ASSERT_TRUE(wait_until([&] { return transformer.requests().size() == 2; }));
  ASSERT_TRUE(settle());
  EXPECT_EQ(transformer.requests()[1].target_language, "fr");
  EXPECT_EQ(transformer.requests()[1].instruction, "Be short.");
}

TEST_F(InlineFlowTest, TheRulesCommandsAndTheOpenApplications) {
  FakeDesktop::FakeApp other;
  other.identity = {"kp", "KeePassXC"};
  desktop.add_app(other, false);
  // Both windows report the same application name, and the list below must show it once.
  desktop.add_app(other, false);  // a second window of it
  EXPECT_EQ(shell.invoke("main", "list_open_apps", Json::object()), (Json{"Editor", "KeePassXC"}));

  // The braces build an array holding one object, because each inner pair starts with a string
  // key. The null instruction must survive the round trip as null, distinct from an empty string.
  const Json rules = {{{"appId", "Editor"},
                       {"ignore", false},
                       {"actionMode", "both"},
                       {"targetLanguage", "de"},
                       {"instruction", nullptr}}};
  ASSERT_TRUE(shell.invoke("main", "set_app_rules", {{"rules", rules}}));
  EXPECT_EQ(shell.invoke("main", "get_app_rules", Json::object()), rules);
  EXPECT_EQ(state.settings.get_app_rules()[0].action_mode, "both");
  // Two rules for one application would leave it open which of them holds, so the whole list is
  // refused and the stored one stays.
  const Json twice = {rules[0], rules[0]};
  EXPECT_EQ(shell.invoke("main", "set_app_rules", {{"rules", twice}}).error(), "Two rules are for \"Editor\"");
  EXPECT_EQ(shell.invoke("main", "get_app_rules", Json::object()), rules);  // left as it was

  ASSERT_TRUE(shell.invoke("main", "set_builtin_app_rule", {{"key", "keepassxc"}, {"enabled", false}}));
  // Switching the rule off a second time must succeed and must not add its key again: the stored
  // list still has one entry.
  ASSERT_TRUE(shell.invoke("main", "set_builtin_app_rule", {{"key", "keepassxc"}, {"enabled", false}}));
  EXPECT_EQ(state.settings.get_builtin_rules_off(), std::vector<std::string>{"keepassxc"});
  EXPECT_EQ(shell.invoke("main", "get_builtin_app_rules", Json::object())->at(0)["enabled"], false);
  // Switching the rule on removes its key from the list of those turned off, so the list ends up
  // empty.
  ASSERT_TRUE(shell.invoke("main", "set_builtin_app_rule", {{"key", "keepassxc"}, {"enabled", true}}));
  EXPECT_TRUE(state.settings.get_builtin_rules_off().empty());
  EXPECT_EQ(shell.invoke("main", "set_builtin_app_rule", {{"key", "nope"}, {"enabled", true}}).error(),
            "No built-in rule is named \"nope\"");
}

// A paste with keystrokes is kept once it went out; one whose clipboard
// could not be written put nothing in the application and is not.
TEST_F(InlineFlowTest, TheHistoryKeepsAPastedAnswerAndNotAFailedOne) {
  // History is off by default, and without this the pasted round would keep nothing either.
  ASSERT_TRUE(state.settings.set_history_enabled(true));
  for (const bool writable : {true, false}) {
    SCOPED_TRACE(writable ? "pasted" : "the clipboard refused the answer");
    ASSERT_TRUE(state.history.clear());
    // The first round leaves "Hallold" in the editor, so text and caret are set anew. With the
    // caret at 9, "hello wor" is what gets captured.
    desktop.update_app("editor", [](auto& a) {
      a.text = "hello world";
      a.caret = a.anchor = 9;
    });
    open_preview();
    // The clipboard is blocked only once the preview is up. The keystroke capture needs to write
    // it too, so blocking it earlier would end the flow before there was an answer to paste.
    desktop.selections.set_clipboard_writable(writable);
    press_key(Key::Return);
    ASSERT_TRUE(reach(InlineState::Idle));
    ASSERT_TRUE(settle());
    desktop.selections.set_clipboard_writable(true);
    const auto entries = state.history.list();
    // This fatal check also protects the entries[0] reads below from an empty list.
    ASSERT_EQ(entries.size(), writable ? 1u : 0u);
    if (writable) {
      EXPECT_EQ(entries[0].original, "hello wor");
      EXPECT_EQ(entries[0].answer, "Hallo");
      EXPECT_EQ(entries[0].app, "Editor");
    }
  }
}

// The pages' history commands: the switch, the list searched in the core,
// one entry's answer copied to the clipboard (and left there), one deleted,
// all cleared; each change of the entries tells the pages.
TEST_F(InlineFlowTest, TheHistoryCommands) {
  EXPECT_EQ(shell.invoke("main", "get_history_enabled", Json::object()), Json(false));  // off until turned on
  ASSERT_TRUE(shell.invoke("main", "set_history_enabled", {{"enabled", true}}));
  EXPECT_TRUE(state.settings.is_history_enabled());
  EXPECT_EQ(shell.invoke("main", "get_history_enabled", Json::object()), Json(true));

  // The id is given as 0 and the store assigns its own: the three entries become 1, 2 and 3, as
  // the lists below show.
  ASSERT_TRUE(state.history.add({0, 1000, "gedit", "Buenos días", "Good morning", "translate"}));
  ASSERT_TRUE(state.history.add({0, 2000, "kitty", "ls -la", "list everything", "rewrite"}));
  ASSERT_TRUE(state.history.add({0, 3000, "gedit", "BUENAS NOCHES", "Good night", "both"}));
  // Lists the history with the given arguments and returns the ids in the order received. A fatal
  // gtest assertion cannot be used in a lambda that returns a value, so a failed call is reported
  // and an empty list returned.
  const auto ids = [&](const Json& args) {
    std::vector<std::uint64_t> found;
    const auto answer = shell.invoke("main", "list_history", args);
    EXPECT_TRUE(answer) << answer.error();
    if (!answer) return found;
    EXPECT_EQ(answer->at("problem"), Json(nullptr));
    for (const Json& entry : answer->at("entries")) found.push_back(entry.at("id").get<std::uint64_t>());
    return found;
  };
  // The newest entry comes first. A missing query and a null one both mean no filter.
  EXPECT_EQ(ids(Json::object()), (std::vector<std::uint64_t>{3, 2, 1}));
  EXPECT_EQ(ids({{"query", nullptr}}), (std::vector<std::uint64_t>{3, 2, 1}));
  // Case is ignored, so "buenas" finds "BUENAS NOCHES"; "Buenos días" differs in a letter and is
  // not found. The next query matches in the answers, "Good night" and "Good morning".
  EXPECT_EQ(ids({{"query", "buenas"}}), (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(ids({{"query", "GOOD"}}), (std::vector<std::uint64_t>{3, 1}));
  EXPECT_EQ(ids({{"query", "gedit"}}), (std::vector<std::uint64_t>{}));  // the application is not searched
  EXPECT_EQ(shell.invoke("main", "list_history", {{"query", "ls"}})->at("entries")[0],
            (Json{{"id", 2},
                  {"time", 2000},
                  {"app", "kitty"},
                  {"original", "ls -la"},
                  {"answer", "list everything"},
                  {"mode", "rewrite"}}));

  // The events are counted from here on: the copy must add none, and the delete and the clear one
  // each.
  log.clear();
  ASSERT_TRUE(shell.invoke("main", "copy_history_answer", {{"id", 1}}));
  clock.advance(10s);  // nothing gives the old clipboard back
  ASSERT_TRUE(settle());
  // The whole map is compared, so the user's earlier formats must be gone and plain text the sole
  // one left.
  EXPECT_EQ(desktop.clipboard(), (std::map<std::string, std::string>{{"text/plain", "Good morning"}}));
  EXPECT_EQ(shell.invoke("main", "copy_history_answer", {{"id", 9}}).error(), "No history entry has the id 9");
  EXPECT_EQ(log.count("history-changed"), 0);

  ASSERT_TRUE(shell.invoke("main", "delete_history_entry", {{"id", 2}}));
  EXPECT_EQ(ids(Json::object()), (std::vector<std::uint64_t>{3, 1}));
  EXPECT_EQ(shell.invoke("main", "delete_history_entry", {{"id", 2}}).error(), "No history entry has the id 2");
  // The id has to be a number: the string "2" is refused, as is an id already deleted. Neither
  // failure sends an event, so the count stays at 1.
  EXPECT_FALSE(shell.invoke("main", "delete_history_entry", {{"id", "2"}}));
  EXPECT_EQ(log.count("history-changed"), 1);

  // Turning the history off keeps what is there; clearing removes it.
  ASSERT_TRUE(shell.invoke("main", "set_history_enabled", {{"enabled", false}}));
  EXPECT_EQ(ids(Json::object()), (std::vector<std::uint64_t>{3, 1}));
  ASSERT_TRUE(shell.invoke("main", "clear_history", Json::object()));
  EXPECT_EQ(ids(Json::object()), (std::vector<std::uint64_t>{}));
  // Clearing removes the file itself and does not leave an empty list on disk.
  EXPECT_FALSE(std::filesystem::exists(settings::get_history_path()));
  EXPECT_EQ(log.count("history-changed"), 2);

  // A damaged file: the list is empty and says why.
  { std::ofstream(settings::get_history_path()) << "{\"entries\": ["; }
  // The store keeps its entries in memory, so the cache has to be dropped before the next list
  // sees the truncated file.
  state.history.reset_cache();
  const auto damaged = shell.invoke("main", "list_history", Json::object());
  // Damage is not a failure of the command: it succeeds with an empty array and puts the reason in
  // "problem", which is null for a readable history.
  ASSERT_TRUE(damaged);
  EXPECT_EQ(damaged->at("entries"), Json::array());
  EXPECT_EQ(damaged->at("problem"), "The history file is damaged: the history starts empty");
}

}  // namespace
}  // namespace velto
