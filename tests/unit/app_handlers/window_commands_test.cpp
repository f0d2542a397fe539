// The asynchronous commands that change windows run on worker threads; their
// window steps must run on the main thread, with the task waiting for them.
// Each case calls the command as a page does and holds the main thread back
// until the task's step is queued, so a step taken on the worker shows up as
// an answer or a window change before the main thread ran anything (and, by
// default, as the headless shell aborting the test).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "app/commands.hpp"
#include "app/native_handlers.hpp"
#include "app/task_runner.hpp"
#include "base/background.hpp"
#include "desktop/focus.hpp"
#include "support/wait_until.hpp"
#include "platform/fake/fake_environment.hpp"

namespace velto {
namespace {

using namespace std::chrono_literals;
using Answer = std::expected<Json, std::string>;

using testing::wait_until;

class WindowCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeDesktop::FakeApp editor;
    editor.identity = {"editor", "Editor"};
    env.desktop.add_app(editor);
    ASSERT_TRUE(env.shell.create_window(WindowOptions{.label = "main", .visible = false}));
    register_desktop_commands(registry);
    env.shell.set_command_handler(registry.handler());
  }
  void TearDown() override {
    tasks.wait_idle();
    ASSERT_TRUE(wait_for_background(5s));
    EXPECT_TRUE(env.shell.thread_violations().empty());
  }

  // Calls the command from `window` and checks that its task stops at a step
  // queued for the main thread, unanswered; runs `before_main` there, then
  // lets the main thread run the queued steps until the answer comes.
  Answer call(
      const std::string& window, const std::string& command, const Json& args,
      const std::function<void()>& before_main = [] {}) {
    struct Slot {
      std::mutex mutex;
      std::optional<Answer> answer;
    };
    auto slot = std::make_shared<Slot>();
    const auto answered = [slot] {
      std::lock_guard lock(slot->mutex);
      return slot->answer.has_value();
    };
    env.shell.invoke_async(window, command, args, [slot](Answer answer) {
      std::lock_guard lock(slot->mutex);
      slot->answer = std::move(answer);
    });
    if (!wait_until([&] { return env.shell.queued_jobs() > 0 || answered(); }))
      return std::unexpected("neither a window step nor an answer came");
    EXPECT_FALSE(answered()) << command << " answered without waiting for the main thread";
    EXPECT_EQ(env.shell.queued_jobs(), 1u) << command;
    before_main();
    if (!wait_until([&] {
          env.shell.run_pending();
          return answered();
        }))
      return std::unexpected("no answer after the main thread ran the window steps");
    return *slot->answer;
  }

  FakeEnvironment env;
  TaskRunner tasks;
  CommandRegistry registry{env.app, tasks};
};

TEST_F(WindowCommandsTest, MagicBarAndSettingsShowAndHideOnTheMainThread) {
  struct Case {
    const char* name;
    std::string window;  // the calling page's window
    std::string command;
    bool visible_before;
    bool visible_after;  // of "main"
    Answer answer;
  };
  const Case cases[] = {
      {"settings window", "main", "show_settings_window", false, true, Json(nullptr)},
      {"magic bar shown", "main", "show_magic_bar", false, true, Json(nullptr)},
      {"magic bar hidden", "main", "hide_magic_bar", true, false, Json(nullptr)},
      {"magic bar of a window that is gone", "gone", "show_magic_bar", false, false,
       std::unexpected("no window labelled gone")},
      {"hiding a window that is gone", "gone", "hide_magic_bar", true, true,
       std::unexpected("no window labelled gone")},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.visible_before ? env.shell.show_window("main") : env.shell.hide_window("main"));
    const Answer answer = call(c.window, c.command, Json::object(), [&] {
      EXPECT_EQ(env.shell.window("main")->visible, c.visible_before) << c.name << ": changed off the main thread";
    });
    EXPECT_EQ(answer, c.answer) << c.name;
    EXPECT_EQ(env.shell.window("main")->visible, c.visible_after) << c.name;
    if (c.visible_after && c.answer) {
      EXPECT_TRUE(env.shell.window("main")->focused) << c.name;
    }
  }
}

TEST_F(WindowCommandsTest, PasteHidesItsWindowOnTheMainThreadBeforeItPastes) {
  env.state.focus.store_focused_app(env.desktop.windows);
  ASSERT_TRUE(env.shell.show_window("main"));
  const auto did = [&](const std::string& what) {
    for (const auto& action : env.desktop.actions()) {
      if (action.what == what) return true;
    }
    return false;
  };
  const Answer answer = call("main", "paste_to_app", {{"text", "Hallo"}}, [&] {
    EXPECT_TRUE(did("clipboard write Hallo"));  // before the window step
    EXPECT_TRUE(env.shell.window("main")->visible);
    EXPECT_FALSE(did("key down Control+V"));  // the paste waits for the window to hide
  });
  EXPECT_EQ(answer, Json(nullptr));
  EXPECT_FALSE(env.shell.window("main")->visible);
  EXPECT_TRUE(did("activate editor"));
  EXPECT_TRUE(did("key down Control+V"));

  const Answer gone = call("gone", "paste_to_app", {{"text", "x"}});
  EXPECT_EQ(gone, Answer(std::unexpected("no window labelled gone")));
}

}  // namespace
}  // namespace velto
