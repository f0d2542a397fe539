// The fixture of the inline flow's tests: the program started on a fake
// desktop with a scripted transformer; the test drives the Alt taps and keys.
#pragma once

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

using namespace std::chrono_literals;
using Result = std::expected<std::string, std::string>;

// Answers inline transformations from a script; a held answer waits until
// the test releases it (a stream still running).
class ScriptedTransformer {
 public:
  // The default is what a call gets when nothing is queued. The pieces are streamed and the result
  // is returned separately, so a test can stream some text and still end in an error.
  struct Answer {
    std::vector<std::string> pieces = {"Hal", "lo"};
    Result result = std::string("Hallo");
    bool hold = false;
  };
  void queue(Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  // The returned function points back at this object, so it must be taken out of the session
  // before the transformer is destroyed. Each call records its request first, then takes the
  // oldest queued answer, so a test can see the request while the answer is still held.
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
        // Notifying before held_ is raised loses no wakeup: the lock is kept until the wait below,
        // so a thread in wait_until_held sees the new count.
        changed_.notify_all();
        if (answer.hold) {
          ++held_;
          changed_.wait(lock, [&] { return released_ > 0; });
          // Each release lets one held answer through. One given early is kept as a count, and the
          // next held answer uses it up without waiting.
          --released_;
          --held_;
        }
      }
      // Pieces are delivered with the lock given up, so the callback may take its time while the
      // test calls requests() or release().
      for (const std::string& piece : answer.pieces) on_piece(piece);
      return answer.result;
    };
  }
  // Counts the answers waiting at this moment, not those held so far; false after five seconds.
  bool wait_until_held(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return held_ >= count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    ++released_;
    changed_.notify_all();
  }
  // Returns a copy, since a transformation on another thread may add to the list.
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

// Two formats and no plain text, so a restore that kept only text would be noticed.
inline const std::map<std::string, std::string> kUserClipboard{{"image/png", "PNG"}, {"text/html", "<i>mine</i>"}};

class InlineFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(state.settings.set_onboarding_complete(true));
    state.tokens.set_token("token");
    state.inline_session.set_transformer(transformer.function());
    FakeDesktop::FakeApp editor;
    editor.identity = {"editor", "Editor"};
    editor.text = "hello world";
    // The caret stands after "hello wor", so that is what a capture reads, and replacing it with
    // "Hallo" gives "Hallold".
    editor.caret = editor.anchor = 9;
    desktop.add_app(editor);
    desktop.set_clipboard(kUserClipboard);
    desktop.screens.set_mouse(Point{300, 320});

    StartupPlugins plugins;
    install_desktop_plugins(plugins);
    // The program runs on the fixture's own state, which is why tests can change settings and read
    // the session directly.
    auto started = start(shell, desktop, clock, std::move(plugins), StartOptions{.dotenv_path = "", .state = &state});
    ASSERT_TRUE(started) << started.error();
    core = std::move(*started);
    log.attach(core->events());
    ASSERT_TRUE(desktop.input_tap.wait_until_running(5s));
  }
  // The order matters: held answers are let go first, as settling would otherwise wait on them,
  // and the transformer is taken out last, once the program is gone. Two releases free up to two
  // held answers.
  void TearDown() override {
    transformer.release();
    transformer.release();
    EXPECT_TRUE(settle());
    desktop.input_tap.stop();
    EXPECT_TRUE(wait_until([&] { return !state.key_listener.running(); }));
    // Checked after each test: a key pressed by the program must also have been let go.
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

  // Runs the main-thread jobs while it waits; work posted there would not get done if the test
  // merely slept.
  template <typename Condition>
  bool wait_until(Condition condition) {
    return testing::run_main_jobs_until(shell, condition);
  }
  bool settle() { return testing::settle_main_jobs(shell); }
  // Looks at the current state only, so a short-lived state can be missed. Idle is also the state
  // before a transformation begins, so a test waiting for its end must first see that it started.
  bool reach(InlineState wanted) {
    return wait_until([&] { return state.inline_session.inline_state() == wanted; });
  }
  void double_tap() {
    for (int i = 0; i < 2; ++i) {
      desktop.input_tap.deliver(InputEvent{InputEventType::FlagsChanged, Key::AltLeft, Modifier::Alt, {}});
      desktop.input_tap.deliver(InputEvent{InputEventType::FlagsChanged, Key::AltLeft, {}, {}});
    }
  }
  // Returns the decision on the key going down; the one on its release is dropped.
  TapDecision press_key(Key key) {
    const TapDecision decision = desktop.input_tap.deliver(InputEvent{InputEventType::KeyDown, key, {}, {}});
    desktop.input_tap.deliver(InputEvent{InputEventType::KeyUp, key, {}, {}});
    return decision;
  }
  std::uint64_t time_of(const std::string& what, int nth = 1) {
    for (const auto& action : desktop.actions()) {
      // nth counts down on matches only: with 2, the first match leaves 1 and the second returns
      // its time. Too few matches give 0.
      if (action.what == what && --nth == 0) return action.at;
    }
    return 0;
  }
  // Compares whole descriptions and counts since the last clear_actions.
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
    // The state can change before the jobs that go with it have run, so tests look at the panel
    // and the log only after this.
    ASSERT_TRUE(settle());
  }

  // Members are destroyed in reverse order, so the data home outlives everything below it, and the
  // clock outlives the desktop built on it.
  velto::testing::TempDataHome data_home;
  ManualClock clock;
  FakeDesktop desktop{clock};
  HeadlessShell shell;
  ProgramState state;
  std::unique_ptr<Core> core;
  EventLog log;
  ScriptedTransformer transformer;
};

// The Right Arrow drops the capture's selection and leaves the caret at its end. The text must
// equal the recorded action exactly, as count_of does no partial matching.
inline const std::string kCollapse = "key down Right";
inline const std::string kPaste = "key down Control+V";

// The editor offers editable text through accessibility: the line is read
// and written there, with no keystroke and the clipboard never touched.
class AccessibleFlowTest : public InlineFlowTest {
 protected:
  void SetUp() override {
    InlineFlowTest::SetUp();
    // Has to follow the base SetUp, which adds the editor.
    desktop.update_app("editor", [](FakeDesktop::FakeApp& app) { app.editable_text = true; });
  }
  bool clipboard_touched() {
    for (const auto& action : desktop.actions()) {
      // The prefix covers reads, writes and restores alike, as long as their descriptions begin
      // with this word.
      if (action.what.starts_with("clipboard")) return true;
    }
    return false;
  }
};

}  // namespace velto
