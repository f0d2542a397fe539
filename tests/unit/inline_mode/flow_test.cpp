#include <gtest/gtest.h>

#include <algorithm>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/native_handlers.hpp"
#include "app/startup.hpp"
#include "auth/token_store.hpp"
#include "base/background.hpp"
#include "desktop/key_chords.hpp"
#include "inline_mode/capture.hpp"
#include "inline_mode/flow.hpp"
#include "inline_mode/placement.hpp"
#include "inline_mode/state.hpp"
#include "keyboard_triggers/key_listener.hpp"
#include "platform/fake/fake_environment.hpp"
#include "settings/app_rules.hpp"
#include "settings/history.hpp"
#include "settings/settings.hpp"
#include "support/main_thread_jobs.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_data_home.hpp"
#include "translator/service_client.hpp"

namespace velto {
namespace {

using namespace std::chrono_literals;
using Result = std::expected<std::string, std::string>;

// Answers inline transformations from a script; a held answer waits until
// the test releases it (a stream still running).
class ScriptedTransformer {
 public:
  struct Answer {
    std::vector<std::string> pieces = {"Hal", "lo"};
    Result result = std::string("Hallo");
    bool hold = false;
  };
  void queue(Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  InlineTransformer function() {
    return [this](const TransformRequest& request, const std::function<void(const std::string&)>& on_piece) {
      Answer answer;
      {
        std::unique_lock lock(mutex_);
        requests_.push_back(request);
        if (!answers_.empty()) {
          answer = answers_.front();
          answers_.pop_front();
        }
        changed_.notify_all();
        if (answer.hold) {
          ++held_;
          changed_.wait(lock, [&] { return released_ > 0; });
          --released_;
          --held_;
        }
      }
      for (const std::string& piece : answer.pieces) on_piece(piece);
      return answer.result;
    };
  }
  bool wait_until_held(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return held_ >= count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    ++released_;
    changed_.notify_all();
  }
  std::vector<TransformRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Answer> answers_;
  std::vector<TransformRequest> requests_;
  int held_ = 0;
  int released_ = 0;
};

const std::map<std::string, std::string> kUserClipboard{{"image/png", "PNG"}, {"text/html", "<i>mine</i>"}};

class InlineFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(state.settings.set_onboarding_complete(true));
    state.tokens.set_token("token");
    state.inline_session.set_transformer(transformer.function());
    FakeDesktop::FakeApp editor;
    editor.identity = {"editor", "Editor"};
    editor.text = "hello world";
    editor.caret = editor.anchor = 9;
    desktop.add_app(editor);
    desktop.set_clipboard(kUserClipboard);
    desktop.screens.set_mouse(Point{300, 320});

    StartupPlugins plugins;
    install_desktop_plugins(plugins);
    auto started = start(shell, desktop, clock, std::move(plugins), StartOptions{.dotenv_path = "", .state = &state});
    ASSERT_TRUE(started) << started.error();
    core = std::move(*started);
    log.attach(core->events());
    ASSERT_TRUE(desktop.input_tap.wait_until_running(5s));
  }
  void TearDown() override {
    transformer.release();
    transformer.release();
    EXPECT_TRUE(settle());
    desktop.input_tap.stop();
    EXPECT_TRUE(wait_until([&] { return !state.key_listener.running(); }));
    EXPECT_TRUE(desktop.held_keys().empty());
    core.reset();
    state.tokens.clear_token();
    state.inline_session.set_transformer(nullptr);
  }

  // The preview window is kept between uses: shown or hidden, not created and destroyed.
  bool panel_shown() const {
    const auto panel = shell.window("inline-preview");
    return panel && panel->visible;
  }

  template <typename Condition>
  bool wait_until(Condition condition) {
    return testing::run_main_jobs_until(shell, condition);
  }
  bool settle() { return testing::settle_main_jobs(shell); }
  bool reach(InlineState wanted) {
    return wait_until([&] { return state.inline_session.inline_state() == wanted; });
  }
  void double_tap() {
    for (int i = 0; i < 2; ++i) {
      desktop.input_tap.deliver(InputEvent{InputEventType::FlagsChanged, Key::AltLeft, Modifier::Alt, {}});
      desktop.input_tap.deliver(InputEvent{InputEventType::FlagsChanged, Key::AltLeft, {}, {}});
    }
  }
  TapDecision press_key(Key key) {
    const TapDecision decision = desktop.input_tap.deliver(InputEvent{InputEventType::KeyDown, key, {}, {}});
    desktop.input_tap.deliver(InputEvent{InputEventType::KeyUp, key, {}, {}});
    return decision;
  }
  std::uint64_t time_of(const std::string& what, int nth = 1) {
    for (const auto& action : desktop.actions()) {
      if (action.what == what && --nth == 0) return action.at;
    }
    return 0;
  }
  int count_of(const std::string& what) {
    int n = 0;
    for (const auto& action : desktop.actions()) n += action.what == what ? 1 : 0;
    return n;
  }
  std::string editor_text() { return desktop.app("editor").text; }
  // Double tap in the editor and wait for the finished preview.
  void open_preview() {
    double_tap();
    ASSERT_TRUE(reach(InlineState::Preview));
    ASSERT_TRUE(settle());
  }

  velto::testing::TempDataHome data_home;
  ManualClock clock;
  FakeDesktop desktop{clock};
  HeadlessShell shell;
  ProgramState state;
  std::unique_ptr<Core> core;
  EventLog log;
  ScriptedTransformer transformer;
};

const std::string kCollapse = "key down Right";
const std::string kPaste = "key down Control+V";

TEST_F(InlineFlowTest, DoubleTapCapturesStreamsAndPreviews) {
  ::testing::internal::CaptureStdout();
  open_preview();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[InlineMode] Keyboard captured 9 chars\n"), std::string::npos);
  EXPECT_NE(out.find("[InlineMode] State: IDLE \u2192 LOADING\n[CursorPosition] Caret position"), std::string::npos);
  EXPECT_NE(out.find("[InlineMode] State: LOADING \u2192 PREVIEW\n"), std::string::npos);

  ASSERT_EQ(transformer.requests().size(), 1u);
  EXPECT_EQ(transformer.requests()[0].text, "hello wor");
  EXPECT_EQ(transformer.requests()[0].target_language, "en");
  EXPECT_EQ(transformer.requests()[0].action_mode, "translate");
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
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "create_window inline-preview"), 1);
  EXPECT_TRUE(panel->non_activating);
  EXPECT_TRUE(panel->click_through);
  // Letters are swallowed while the preview is up; the user's clipboard is back.
  EXPECT_EQ(press_key(Key::A), TapDecision::Swallow);
  EXPECT_EQ(desktop.clipboard(), kUserClipboard);
}

TEST_F(InlineFlowTest, StreamsThroughTheServiceClient) {
  velto::testing::ScriptedServer server;
  server.add_response(velto::testing::ScriptedResponse::stream({
      "event: response.output_text.delta\ndata: {\"delta\":\"Hal\"}\n\n",
      "event: response.output_text.delta\ndata: {\"delta\":\"lo\"}\n\n",
      "event: response.completed\ndata: {}\n\n",
  }));
  state.service.set_service_config({server.base_url(), "anonymous-key", std::chrono::milliseconds(5000)});
  state.inline_session.set_transformer(nullptr);
  open_preview();
  EXPECT_EQ(log.payloads("inline-translation-chunk"), (std::vector<Json>{"Hal", "lo"}));
  EXPECT_EQ(log.count("inline-translation-complete"), 1);
  EXPECT_EQ(state.inline_session.get_translation(), "Hallo");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer token");
  EXPECT_NE(server.requests()[0].body.find("hello wor"), std::string::npos);
  // The stream reaches the panel only through the inline events.
  EXPECT_EQ(log.count("translation-chunk"), 0);
}

TEST_F(InlineFlowTest, ConfirmReplacesTheSelection) {
  open_preview();
  desktop.clear_actions();
  EXPECT_EQ(press_key(Key::Return), TapDecision::Swallow);
  ASSERT_TRUE(reach(InlineState::Idle));
  ASSERT_TRUE(settle());
  EXPECT_EQ(editor_text(), "Hallold");
  EXPECT_FALSE(panel_shown());
  EXPECT_FALSE(desktop.input_tap.key_swallowing());
  const std::uint64_t activated = time_of("activate editor");
  const std::uint64_t pasted = time_of(kPaste);
  ASSERT_TRUE(activated && pasted);
  EXPECT_EQ(pasted - activated, 50u);
  EXPECT_GE(time_of("clipboard restore") - pasted, 500u);
  EXPECT_EQ(desktop.clipboard(), kUserClipboard);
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
  EXPECT_EQ(editor_text(), "hello wor\n\nHallold");
  EXPECT_EQ(time_of(kPaste) - time_of(kCollapse), 10u + 50u + 30u);
  EXPECT_EQ(desktop.clipboard(), kUserClipboard);
}

// Where the panel takes the keyboard while it is shown (Wayland), Return and
// Escape arrive in its own window: they end the flow as the listener's do.
TEST_F(InlineFlowTest, ThePanelWindowsOwnKeysEndTheFlow) {
  const auto press_in_panel = [&](Key key) {
    return shell.press_in_own_window(InputEvent{InputEventType::KeyDown, key, {}, {}});
  };
  open_preview();
  EXPECT_EQ(press_in_panel(Key::Escape), TapDecision::Swallow);
  ASSERT_TRUE(reach(InlineState::Idle));
  ASSERT_TRUE(settle());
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
  transformer.queue({.pieces = {"late"}, .result = std::string("late result"), .hold = true});
  double_tap();
  ASSERT_TRUE(transformer.wait_until_held(1));
  ASSERT_TRUE(reach(InlineState::Loading));
  EXPECT_EQ(press_key(Key::Escape), TapDecision::Swallow);
  ASSERT_TRUE(wait_until([&] { return count_of(kCollapse) == 1; }));
  ASSERT_TRUE(reach(InlineState::Idle));
  transformer.release();
  ASSERT_TRUE(settle());
  EXPECT_EQ(state.inline_session.inline_state(), InlineState::Idle);
  EXPECT_FALSE(state.inline_session.get_translation());
  EXPECT_EQ(log.count("inline-translation-chunk"), 0);
  EXPECT_EQ(log.count("inline-translation-complete"), 0);
  EXPECT_EQ(editor_text(), "hello world");
  const auto editor = desktop.app("editor");
  EXPECT_EQ(editor.caret, 9u);
  EXPECT_EQ(editor.anchor, 9u);
  EXPECT_FALSE(panel_shown());
}

TEST_F(InlineFlowTest, AStreamCancelledEarlierNeverReachesTheNextPanel) {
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
    return transformer.requests().size() == 2;
  }));
  ASSERT_TRUE(reach(InlineState::Preview));
  transformer.release();  // the old stream finishes now
  ASSERT_TRUE(settle());
  EXPECT_EQ(log.payloads("inline-translation-chunk"), std::vector<Json>{"new"});
  EXPECT_EQ(log.count("inline-translation-complete"), 1);
  EXPECT_EQ(state.inline_session.get_translation(), "new result");
  EXPECT_EQ(state.inline_session.inline_state(), InlineState::Preview);
}

TEST_F(InlineFlowTest, RetranslateAfterASettingsChange) {
  open_preview();
  ASSERT_TRUE(state.settings.set_target_language("de"));
  transformer.queue({.pieces = {"Gu", "ten"}, .result = std::string("Guten")});
  ::testing::internal::CaptureStdout();
  shell.page_emit("inline-retranslate", nullptr);
  ASSERT_TRUE(wait_until([&] { return transformer.requests().size() == 2; }));
  ASSERT_TRUE(reach(InlineState::Preview));
  ASSERT_TRUE(settle());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[InlineMode] State: PREVIEW \u2192 LOADING\n"), std::string::npos);
  EXPECT_EQ(transformer.requests()[1].text, "hello wor");
  EXPECT_EQ(transformer.requests()[1].target_language, "de");
  EXPECT_EQ(state.inline_session.get_translation(), "Guten");
  press_key(Key::Return);
  ASSERT_TRUE(reach(InlineState::Idle));
  ASSERT_TRUE(settle());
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
  const Step steps[] = {{"", nullptr}, {"Be formal.", "Formal"}, {"Be short.", "Short"}};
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
  ASSERT_TRUE(state.settings.set_instructions({{"Formal", "Be formal."}}));
  transformer.queue({.pieces = {"old"}, .result = std::string("old result"), .hold = true});
  transformer.queue({.pieces = {"new"}, .result = std::string("new result")});
  double_tap();
  ASSERT_TRUE(transformer.wait_until_held(1));
  ASSERT_TRUE(reach(InlineState::Loading));
  press_key(Key::Tab);
  ASSERT_TRUE(wait_until([&] { return transformer.requests().size() == 2; }));
  ASSERT_TRUE(reach(InlineState::Preview));
  transformer.release();  // the first stream ends after the second
  ASSERT_TRUE(settle());
  EXPECT_EQ(transformer.requests()[0].instruction, "");
  EXPECT_EQ(transformer.requests()[1].instruction, "Be formal.");
  EXPECT_EQ(log.payloads("inline-translation-chunk"), std::vector<Json>{"new"});
  EXPECT_EQ(state.inline_session.get_translation(), "new result");
}

TEST_F(InlineFlowTest, WithoutInstructionsTabAsksAgainWithNone) {
  ASSERT_TRUE(state.settings.set_instructions({}));
  open_preview();
  transformer.queue({.pieces = {"again"}, .result = std::string("again")});
  press_key(Key::Tab);
  ASSERT_TRUE(wait_until([&] { return transformer.requests().size() == 2; }));
  ASSERT_TRUE(reach(InlineState::Preview));
  ASSERT_TRUE(settle());
  EXPECT_EQ(transformer.requests()[1].instruction, "");
  EXPECT_EQ(log.payloads("inline-instruction-changed").back(), (Json{{"name", nullptr}, {"restarted", true}}));
}

TEST_F(InlineFlowTest, TheDoubleTapDoesNothingInAnIgnoredApplication) {
  struct Case {
    const char* name;
    std::string app_name;  // the id its window reports
    std::vector<settings::AppRule> rules;
  };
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
    ignored.caret = ignored.anchor = 12;
    ignored.editable_text = true;  // readable through accessibility, yet never read
    desktop.add_app(ignored);
    std::vector<std::string> reads;
    std::mutex reads_mutex;
    desktop.set_call_hook([&](std::string_view call) {
      std::lock_guard lock(reads_mutex);
      if (call != "frontmost_app") reads.emplace_back(call);
    });
    desktop.clear_actions();
    // Once the first tap's lookup answered, the second press is the user's
    // (a lone Alt keeps its meaning: menu bars open on it).
    const InputEvent press{InputEventType::FlagsChanged, Key::AltLeft, Modifier::Alt, {}};
    const InputEvent release{InputEventType::FlagsChanged, Key::AltLeft, {}, {}};
    desktop.input_tap.deliver(press);
    desktop.input_tap.deliver(release);
    ASSERT_TRUE(settle());
    EXPECT_EQ(desktop.input_tap.deliver(press), TapDecision::Pass);
    desktop.input_tap.deliver(release);
    ASSERT_TRUE(settle());
    // Taps faster than the lookup, and the trigger a shortcut fires: the flows decide.
    double_tap();
    ASSERT_TRUE(settle());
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
      EXPECT_TRUE(reads.empty()) << reads.front();
    }
    desktop.set_call_hook(nullptr);
    desktop.remove_app("ignored");
    desktop.set_frontmost("editor");
  }
  // Turned off, the built-in rule no longer holds.
  ASSERT_TRUE(state.settings.set_builtin_rules_off({"keepassxc"}));
  FakeDesktop::FakeApp keepass;
  keepass.identity = {"keepass", "KeePassXC"};
  keepass.text = "hello";
  keepass.caret = keepass.anchor = 5;
  desktop.add_app(keepass);
  open_preview();
  ASSERT_EQ(transformer.requests().size(), 1u);
  EXPECT_EQ(transformer.requests()[0].text, "hello");
}

TEST_F(InlineFlowTest, AnApplicationsRuleGivesTheModeLanguageAndInstruction) {
  ASSERT_TRUE(state.settings.set_instructions({{"Formal", "Be formal."}, {"Short", "Be short."}}));
  ASSERT_TRUE(state.settings.set_default_instruction("Formal"));
  struct Case {
    const char* name;
    settings::AppRule rule;
    std::string language, mode, instruction;  // sent
  };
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
    const TransformRequest sent = transformer.requests().back();
    EXPECT_EQ(sent.target_language, c.language);
    EXPECT_EQ(sent.action_mode, c.mode);
    EXPECT_EQ(sent.instruction, c.instruction);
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
  ASSERT_TRUE(wait_until([&] { return transformer.requests().size() == 6; }));
  ASSERT_TRUE(settle());
  EXPECT_EQ(transformer.requests()[5].target_language, "de");
  EXPECT_EQ(transformer.requests()[5].action_mode, "rewrite");
  EXPECT_EQ(transformer.requests()[5].instruction, "");  // none after the last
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
  desktop.add_app(other, false);  // a second window of it
  EXPECT_EQ(shell.invoke("main", "list_open_apps", Json::object()), (Json{"Editor", "KeePassXC"}));

  const Json rules = {{{"appId", "Editor"},
                       {"ignore", false},
                       {"actionMode", "both"},
                       {"targetLanguage", "de"},
                       {"instruction", nullptr}}};
  ASSERT_TRUE(shell.invoke("main", "set_app_rules", {{"rules", rules}}));
  EXPECT_EQ(shell.invoke("main", "get_app_rules", Json::object()), rules);
  EXPECT_EQ(state.settings.get_app_rules()[0].action_mode, "both");
  const Json twice = {rules[0], rules[0]};
  EXPECT_EQ(shell.invoke("main", "set_app_rules", {{"rules", twice}}).error(), "Two rules are for \"Editor\"");
  EXPECT_EQ(shell.invoke("main", "get_app_rules", Json::object()), rules);  // left as it was

  ASSERT_TRUE(shell.invoke("main", "set_builtin_app_rule", {{"key", "keepassxc"}, {"enabled", false}}));
  ASSERT_TRUE(shell.invoke("main", "set_builtin_app_rule", {{"key", "keepassxc"}, {"enabled", false}}));
  EXPECT_EQ(state.settings.get_builtin_rules_off(), std::vector<std::string>{"keepassxc"});
  EXPECT_EQ(shell.invoke("main", "get_builtin_app_rules", Json::object())->at(0)["enabled"], false);
  ASSERT_TRUE(shell.invoke("main", "set_builtin_app_rule", {{"key", "keepassxc"}, {"enabled", true}}));
  EXPECT_TRUE(state.settings.get_builtin_rules_off().empty());
  EXPECT_EQ(shell.invoke("main", "set_builtin_app_rule", {{"key", "nope"}, {"enabled", true}}).error(),
            "No built-in rule is named \"nope\"");
}

// A paste with keystrokes is kept once it went out; one whose clipboard
// could not be written put nothing in the application and is not.
TEST_F(InlineFlowTest, TheHistoryKeepsAPastedAnswerAndNotAFailedOne) {
  ASSERT_TRUE(state.settings.set_history_enabled(true));
  for (const bool writable : {true, false}) {
    SCOPED_TRACE(writable ? "pasted" : "the clipboard refused the answer");
    ASSERT_TRUE(state.history.clear());
    desktop.update_app("editor", [](auto& a) {
      a.text = "hello world";
      a.caret = a.anchor = 9;
    });
    open_preview();
    desktop.selections.set_clipboard_writable(writable);
    press_key(Key::Return);
    ASSERT_TRUE(reach(InlineState::Idle));
    ASSERT_TRUE(settle());
    desktop.selections.set_clipboard_writable(true);
    const auto entries = state.history.list();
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

  ASSERT_TRUE(state.history.add({0, 1000, "gedit", "Buenos días", "Good morning", "translate"}));
  ASSERT_TRUE(state.history.add({0, 2000, "kitty", "ls -la", "list everything", "rewrite"}));
  ASSERT_TRUE(state.history.add({0, 3000, "gedit", "BUENAS NOCHES", "Good night", "both"}));
  const auto ids = [&](const Json& args) {
    std::vector<std::uint64_t> found;
    const auto answer = shell.invoke("main", "list_history", args);
    EXPECT_TRUE(answer) << answer.error();
    if (!answer) return found;
    EXPECT_EQ(answer->at("problem"), Json(nullptr));
    for (const Json& entry : answer->at("entries")) found.push_back(entry.at("id").get<std::uint64_t>());
    return found;
  };
  EXPECT_EQ(ids(Json::object()), (std::vector<std::uint64_t>{3, 2, 1}));
  EXPECT_EQ(ids({{"query", nullptr}}), (std::vector<std::uint64_t>{3, 2, 1}));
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

  log.clear();
  ASSERT_TRUE(shell.invoke("main", "copy_history_answer", {{"id", 1}}));
  clock.advance(10s);  // nothing gives the old clipboard back
  ASSERT_TRUE(settle());
  EXPECT_EQ(desktop.clipboard(), (std::map<std::string, std::string>{{"text/plain", "Good morning"}}));
  EXPECT_EQ(shell.invoke("main", "copy_history_answer", {{"id", 9}}).error(), "No history entry has the id 9");
  EXPECT_EQ(log.count("history-changed"), 0);

  ASSERT_TRUE(shell.invoke("main", "delete_history_entry", {{"id", 2}}));
  EXPECT_EQ(ids(Json::object()), (std::vector<std::uint64_t>{3, 1}));
  EXPECT_EQ(shell.invoke("main", "delete_history_entry", {{"id", 2}}).error(), "No history entry has the id 2");
  EXPECT_FALSE(shell.invoke("main", "delete_history_entry", {{"id", "2"}}));
  EXPECT_EQ(log.count("history-changed"), 1);

  // Turning the history off keeps what is there; clearing removes it.
  ASSERT_TRUE(shell.invoke("main", "set_history_enabled", {{"enabled", false}}));
  EXPECT_EQ(ids(Json::object()), (std::vector<std::uint64_t>{3, 1}));
  ASSERT_TRUE(shell.invoke("main", "clear_history", Json::object()));
  EXPECT_EQ(ids(Json::object()), (std::vector<std::uint64_t>{}));
  EXPECT_FALSE(std::filesystem::exists(settings::get_history_path()));
  EXPECT_EQ(log.count("history-changed"), 2);

  // A damaged file: the list is empty and says why.
  { std::ofstream(settings::get_history_path()) << "{\"entries\": ["; }
  state.history.reset_cache();
  const auto damaged = shell.invoke("main", "list_history", Json::object());
  ASSERT_TRUE(damaged);
  EXPECT_EQ(damaged->at("entries"), Json::array());
  EXPECT_EQ(damaged->at("problem"), "The history file is damaged: the history starts empty");
}

TEST_F(InlineFlowTest, SignedOutUsersAreAskedToSignIn) {
  // Nothing is captured for the sign-in prompt, so nothing may be pressed
  // in the application however it ends. Return (and the panel's "Sign in",
  // which does the same) ends with the settings window in front, the focus
  // not given back to the application first.
  struct Case {
    const char* name;
    Key key;
    bool settings_in_front;
  };
  const Case cases[] = {
      {"Return: sign in", Key::Return, true},
      {"Escape: not now", Key::Escape, false},
  };
  state.tokens.clear_token();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)shell.hide_window("main");
    desktop.clear_actions();
    log.clear();
    double_tap();
    ASSERT_TRUE(reach(InlineState::Preview));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(desktop.posted_keys().empty());
    EXPECT_EQ(log.payloads("inline-preview-error"), std::vector<Json>{"Sign in to use Velto"});
    EXPECT_TRUE(panel_shown());
    press_key(c.key);
    ASSERT_TRUE(reach(InlineState::Idle));
    ASSERT_TRUE(settle());
    EXPECT_FALSE(panel_shown());
    EXPECT_TRUE(desktop.posted_keys().empty());
    EXPECT_EQ(shell.window("main")->visible, c.settings_in_front);
    EXPECT_EQ(shell.window("main")->focused, c.settings_in_front);
    EXPECT_EQ(count_of("activate editor"), c.settings_in_front ? 0 : 1);
  }
}

TEST_F(InlineFlowTest, AnEscapeWhileTheCaretIsLookedUpLeavesNoPanel) {
  // The caret lookup (accessibility) is held until the Escape has ended the
  // transformation; the panel must not appear after it.
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false, released = false;
  desktop.accessible_text.on_focused_element_query([&] {
    if (state.inline_session.inline_state() != InlineState::Loading) return;
    std::unique_lock lock(mutex);
    if (released) return;
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  });
  double_tap();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return held; }));
  }
  EXPECT_EQ(press_key(Key::Escape), TapDecision::Swallow);
  ASSERT_TRUE(reach(InlineState::Idle));
  ASSERT_TRUE(wait_until([&] { return count_of(kCollapse) == 1; }));
  {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  ASSERT_TRUE(settle());
  desktop.accessible_text.on_focused_element_query(nullptr);
  EXPECT_FALSE(panel_shown());
  EXPECT_EQ(state.inline_session.inline_state(), InlineState::Idle);
  EXPECT_EQ(log.count("inline-translation-complete"), 0);
  EXPECT_EQ(editor_text(), "hello world");
}

TEST_F(InlineFlowTest, TerminalCapturedThroughAccessibility) {
  FakeDesktop::FakeApp xterm;
  xterm.identity = {"xterm", "XTerm"};
  xterm.kind = FakeDesktop::AppKind::Terminal;
  xterm.text = "$ ls\nREADME\n~/src % make test";
  xterm.caret = xterm.anchor = xterm.text.size();
  xterm.input_start = xterm.text.size() - 9;
  desktop.add_app(xterm);
  open_preview();
  EXPECT_EQ(transformer.requests()[0].text, "make test");
  EXPECT_TRUE(state.inline_session.CAPTURED_VIA_AX.load());
  press_key(Key::Return);
  ASSERT_TRUE(reach(InlineState::Idle));
  ASSERT_TRUE(settle());
  EXPECT_EQ(desktop.app("xterm").text, "$ ls\nREADME\n~/src % Hallo");
  EXPECT_GT(count_of("key down Control+A"), 0);     // Control+A
  EXPECT_GT(count_of("key down Control+K"), 0);     // Control+K
  EXPECT_GT(count_of("key down Shift+Insert"), 0);  // Shift+Insert: xterm pastes the primary selection
  EXPECT_EQ(desktop.clipboard(), kUserClipboard);
}

// Terminals: the answer goes in as one line (a line feed would run the command
// line, an escape sequence would steer the terminal); a selection made there is
// transformed and left alone; no Right Arrow moves the caret; the primary
// selection and the clipboard are given back.
TEST_F(InlineFlowTest, TerminalsGetOneLineAndNoStrayKeys) {
  struct Case {
    const char* name;
    std::string app_name;  // xterm pastes the primary selection, lxterminal the clipboard
    bool accessible;
    std::optional<std::string> selection;  // held by the terminal
    std::string output_mode;
    std::string command_line;  // after the prompt, before
    std::string expected;      // after the prompt, after
    std::string paste_key;
  };
  const std::string kShiftInsert = "key down Shift+Insert";
  const std::string kControlShiftV = "key down Control+Shift+V";
  const Case cases[] = {
      {"selection in xterm, replace", "XTerm", false, "Hola mundo\n", "replace", "", "Hallo Welt [2J x", kShiftInsert},
      {"selection in xterm, append", "XTerm", false, "Hola mundo", "append", "ls ", "ls Hallo Welt [2J x",
       kShiftInsert},
      {"command line of lxterminal, replace", "Lxterminal", true, std::nullopt, "replace", "hola", "Hallo Welt [2J x",
       kControlShiftV},
      {"command line of lxterminal, append", "Lxterminal", true, std::nullopt, "append", "hola",
       "hola Hallo Welt [2J x", kControlShiftV},
      // A native Wayland Konsole goes by its app_id, not its X11 class.
      {"command line of Konsole on Wayland, replace", "org.kde.konsole", true, std::nullopt, "replace", "hola",
       "Hallo Welt [2J x", kControlShiftV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(state.settings.set_output_mode(c.output_mode));
    const std::string id = "term-" + std::string(c.name);
    FakeDesktop::FakeApp term;
    term.identity = {id, c.app_name};
    term.kind = FakeDesktop::AppKind::Terminal;
    term.text = "Hola mundo\n$ " + c.command_line;
    term.caret = term.anchor = term.text.size();
    term.input_start = term.text.size() - c.command_line.size();
    if (!c.accessible) term.ax.text_value = std::unexpected(AxError{AxError::kNoValue});
    desktop.add_app(term);
    desktop.set_primary(c.selection, c.selection ? id : "");
    desktop.set_clipboard(kUserClipboard);
    transformer.queue({.pieces = {"Hallo"}, .result = std::string("Hallo\nWelt\r\n\x1b[2J\tx")});
    open_preview();
    EXPECT_EQ(transformer.requests().back().text, c.selection ? "Hola mundo" : c.command_line);
    desktop.clear_actions();
    press_key(Key::Return);
    ASSERT_TRUE(reach(InlineState::Idle));
    ASSERT_TRUE(settle());
    EXPECT_EQ(desktop.app(id).text, "Hola mundo\n$ " + c.expected);
    EXPECT_EQ(count_of(c.paste_key), 1);
    EXPECT_EQ(count_of(kCollapse), 0);
    EXPECT_EQ(count_of("key down Control+A"), c.selection || c.output_mode == "append" ? 0 : 1);  // Control+A
    EXPECT_EQ(desktop.clipboard(), kUserClipboard);
    EXPECT_EQ(desktop.primary(), c.selection);
  }
}

// A terminal that shows nothing to accessibility, with nothing selected: the
// panel says so in one line, and neither Return nor Escape sends a key.
TEST_F(InlineFlowTest, NothingReadableIsSaidOnThePanel) {
  FakeDesktop::FakeApp xterm;
  xterm.identity = {"xterm", "XTerm"};
  xterm.kind = FakeDesktop::AppKind::Terminal;
  xterm.text = "$ hola";
  xterm.caret = xterm.anchor = xterm.input_start = xterm.text.size();
  xterm.ax.text_value = std::unexpected(AxError{AxError::kNoValue});
  desktop.add_app(xterm);
  desktop.set_primary("selected in the editor", "editor");
  for (const Key ending : {Key::Return, Key::Escape}) {
    SCOPED_TRACE(ending == Key::Return ? "Return" : "Escape");
    log.clear();
    ::testing::internal::CaptureStdout();
    open_preview();
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("[InlineMode] Nothing could be read"), std::string::npos);
    EXPECT_EQ(log.payloads("inline-preview-error"), std::vector<Json>{kNothingToReadMessage});
    EXPECT_TRUE(transformer.requests().empty());
    EXPECT_TRUE(panel_shown());
    desktop.clear_actions();
    EXPECT_EQ(press_key(ending), TapDecision::Swallow);
    ASSERT_TRUE(reach(InlineState::Idle));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(desktop.posted_keys().empty());
    EXPECT_FALSE(panel_shown());
    EXPECT_EQ(desktop.app("xterm").text, "$ hola");
    EXPECT_EQ(desktop.clipboard(), kUserClipboard);
  }
}

// A password field is never read, through accessibility, with keystrokes or
// as a terminal: the panel says so, nothing is sent to the service, no key is
// pressed and the clipboard and the field stay as they were.
TEST_F(InlineFlowTest, PasswordFieldsAreNeverRead) {
  struct Case {
    const char* name;
    FakeDesktop::AppKind kind;
    bool editable_text;
  };
  const Case cases[] = {
      {"read through accessibility", FakeDesktop::AppKind::TextField, true},
      {"read with keystrokes", FakeDesktop::AppKind::TextField, false},
      {"a terminal's password prompt", FakeDesktop::AppKind::Terminal, false},
  };
  std::mutex mutex;
  std::vector<std::string> reads;  // the questions that read text
  desktop.set_call_hook([&](std::string_view call) {
    if (call == "text_value" || call == "selected_text" || call == "text_in_range") {
      std::lock_guard lock(mutex);
      reads.emplace_back(call);
    }
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.update_app("editor", [&](FakeDesktop::FakeApp& a) {
      a.kind = c.kind;
      a.editable_text = c.editable_text;
      a.hides_text = true;
      a.text = "hunter2secret";
      a.caret = a.anchor = a.input_start = a.text.size();
    });
    log.clear();
    desktop.clear_actions();
    open_preview();
    EXPECT_EQ(log.payloads("inline-preview-error"), std::vector<Json>{kPasswordFieldRefused});
    EXPECT_TRUE(panel_shown());
    EXPECT_TRUE(transformer.requests().empty());
    EXPECT_TRUE(desktop.posted_keys().empty());
    press_key(Key::Return);
    ASSERT_TRUE(reach(InlineState::Idle));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(desktop.posted_keys().empty());
    EXPECT_EQ(editor_text(), "hunter2secret");
    EXPECT_EQ(desktop.clipboard(), kUserClipboard);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(reads.empty()) << reads.front();
  }
  desktop.set_call_hook(nullptr);
}

// A double tap in an empty text field (often an accidental one) shows
// nothing and sends nothing beyond the capture's keys.
TEST_F(InlineFlowTest, AnEmptyTextFieldIsLeftAlone) {
  desktop.update_app("editor", [](FakeDesktop::FakeApp& a) {
    a.text.clear();
    a.caret = a.anchor = 0;
  });
  double_tap();
  ASSERT_TRUE(wait_until([&] { return count_of("key down Control+C") >= 1; }));
  ASSERT_TRUE(reach(InlineState::Idle));
  ASSERT_TRUE(settle());
  EXPECT_FALSE(panel_shown());
  EXPECT_TRUE(log.payloads("inline-preview-error").empty());
  EXPECT_TRUE(transformer.requests().empty());
  EXPECT_EQ(editor_text(), "");
  EXPECT_EQ(desktop.clipboard(), kUserClipboard);
}

// LibreOffice moves the caret one character right of the selection's start on
// Right Arrow: its table entry collapses the capture's selection with End.
TEST_F(InlineFlowTest, PerApplicationCollapseChord) {
  const std::string kEnd = "key down End";
  struct Case {
    const char* name;
    std::string app_name;
    std::string output_mode;
    Key ending;
    std::string expected;
  };
  const Case cases[] = {
      {"Writer, append", "libreoffice-writer", "append", Key::Return, "hello world\n\nHallo"},
      {"Writer, Escape", "libreoffice-writer", "replace", Key::Escape, "hello world"},
      {"gedit, append", "Gedit", "append", Key::Return, "hello world\n\nHallo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(state.settings.set_output_mode(c.output_mode));
    desktop.update_app("editor", [&](FakeDesktop::FakeApp& a) {
      a.identity.name = c.app_name;
      a.text = "hello world";
      a.caret = a.anchor = 11;
    });
    open_preview();
    desktop.clear_actions();
    press_key(c.ending);
    ASSERT_TRUE(reach(InlineState::Idle));
    ASSERT_TRUE(settle());
    EXPECT_EQ(editor_text(), c.expected);
    const bool writer = c.app_name == "libreoffice-writer";
    EXPECT_EQ(count_of(kEnd), writer ? 1 : 0);
    EXPECT_EQ(count_of(kCollapse), writer ? 0 : 1);
  }
}

TEST_F(InlineFlowTest, AStreamErrorIsShownAndReturnLeavesTheText) {
  transformer.queue({.pieces = {"Ha"}, .result = std::unexpected(std::string("Stream error: connection reset"))});
  ::testing::internal::CaptureStderr();
  open_preview();
  EXPECT_NE(
      ::testing::internal::GetCapturedStderr().find("[InlineMode] Translation failed: Stream error: connection reset"),
      std::string::npos);
  EXPECT_EQ(log.payloads("inline-preview-error"), std::vector<Json>{"Stream error: connection reset"});
  EXPECT_EQ(log.count("inline-translation-complete"), 0);
  desktop.clear_actions();
  press_key(Key::Return);
  ASSERT_TRUE(reach(InlineState::Idle));
  ASSERT_TRUE(settle());
  EXPECT_EQ(count_of(kCollapse), 1);
  EXPECT_EQ(count_of(kPaste), 0);
  EXPECT_EQ(editor_text(), "hello world");
}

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
    ASSERT_TRUE(wait_until([&] { return !transformer.requests().empty() || wait_for_background(0ms); }));
    ASSERT_TRUE(settle());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("State:"), std::string::npos);
    EXPECT_TRUE(transformer.requests().empty());
    EXPECT_FALSE(panel_shown());
    EXPECT_EQ(state.inline_session.inline_state(), InlineState::Idle);
    desktop.selections.set_clipboard_writable(true);
    EXPECT_EQ(desktop.clipboard(), kUserClipboard);
  }
}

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
    if (c.unwritable) desktop.selections.set_clipboard_writable(false);
    if (c.paste_fails) {
      desktop.keystrokes.fail_key_posts([](Key key, Modifiers, bool) { return key == Key::V; });
    }
    desktop.clear_actions();
    press_key(Key::Return);
    ASSERT_TRUE(reach(InlineState::Idle));
    ASSERT_TRUE(settle());
    desktop.selections.set_clipboard_writable(true);
    desktop.keystrokes.fail_key_posts(nullptr);
    EXPECT_EQ(editor_text(), c.text_after);
    EXPECT_EQ(desktop.clipboard(), kUserClipboard);
    if (c.paste_fails) {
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
  desktop.input_tap.deliver(InputEvent{InputEventType::FlagsChanged, Key::AltLeft, Modifier::Alt, {}});
  desktop.input_tap.deliver(InputEvent{InputEventType::FlagsChanged, Key::AltLeft, {}, {}});
  ASSERT_TRUE(log.wait_for("inline-settings-toggled"));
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
    const std::size_t requests_before = transformer.requests().size();
    clock.set_mode(ManualClock::Mode::Blocking);
    for (int i = 0; i < c.taps; ++i) {
      desktop.input_tap.deliver(InputEvent{InputEventType::FlagsChanged, Key::AltLeft, Modifier::Alt, {}});
      desktop.input_tap.deliver(InputEvent{InputEventType::FlagsChanged, Key::AltLeft, {}, {}});
      if (i == 1) {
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
    EXPECT_EQ(log.count("trigger-inline-mode"), c.panel ? 1 : 0);
    EXPECT_EQ(editor_text(), "hello world");
  }
}

// The editor offers editable text through accessibility: the line is read
// and written there, with no keystroke and the clipboard never touched.
class AccessibleFlowTest : public InlineFlowTest {
 protected:
  void SetUp() override {
    InlineFlowTest::SetUp();
    desktop.update_app("editor", [](FakeDesktop::FakeApp& app) { app.editable_text = true; });
  }
  bool clipboard_touched() {
    for (const auto& action : desktop.actions()) {
      if (action.what.starts_with("clipboard")) return true;
    }
    return false;
  }
};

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

// Without a line read through accessibility the capture types keys the user
// would see: it waits for the decision, and so does the card.
TEST_F(InlineFlowTest, TheKeystrokeCaptureWaitsForTheDecision) {
  clock.set_mode(ManualClock::Mode::Blocking);
  double_tap();
  ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));  // the decision timer
  // Time for the second tap's worker (real time; the decision's clock stands
  // still): it finds no readable line and shows nothing, asks nothing, types nothing.
  const auto until = std::chrono::steady_clock::now() + 200ms;
  while (std::chrono::steady_clock::now() < until) {
    shell.run_pending();
    ASSERT_FALSE(panel_shown());
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(state.inline_session.inline_state(), InlineState::Idle);
  EXPECT_TRUE(transformer.requests().empty());
  EXPECT_TRUE(desktop.posted_keys().empty());
  clock.advance(std::chrono::milliseconds(kDecisionDelayMs));
  ASSERT_TRUE(log.wait_for("trigger-inline-mode"));
  clock.set_mode(ManualClock::Mode::AutoAdvance);
  ASSERT_TRUE(reach(InlineState::Preview));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(panel_shown());
  EXPECT_FALSE(desktop.posted_keys().empty());
}

}  // namespace
}  // namespace velto
