// The page protocol and the main-thread rule that every shell shares, shown
// on the headless shell (the GTK shell's own cases are in tests/gui/shell).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "support/wait_until.hpp"
#include "platform/fake/headless_shell.hpp"
#include "velto/build_config.hpp"

namespace velto {
namespace {

using namespace std::chrono_literals;
using Answer = std::expected<Json, std::string>;

using testing::wait_until;

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shell.create_window(
        WindowOptions{.label = "main", .width = 520, .height = 610, .position = Point{10, 20}, .visible = false}));
  }
  HeadlessShell shell;
};

TEST_F(ShellTest, BuiltInCommandsAndTheirErrors) {
  struct Case {
    const char* name;
    std::string window;
    std::string command;
    Json args;
    std::expected<Json, std::string> answer;
  };
  const Case cases[] = {
      {"version", "main", "shell:app_version", Json::object(), Json(std::string(build_config::kVersion))},
      {"emit without an event", "main", "shell:emit", Json::object(),
       std::unexpected(R"(Invalid arguments for shell:emit: "event" must be a string)")},
      {"emit with a number as event",
       "main",
       "shell:emit",
       {{"event", 3}},
       std::unexpected(R"(Invalid arguments for shell:emit: "event" must be a string)")},
      {"open_url without a url", "main", "shell:open_url", Json::object(),
       std::unexpected(R"(Invalid arguments for shell:open_url: "url" must be a string)")},
      {"open_url of a file",
       "main",
       "shell:open_url",
       {{"url", "file:///etc/passwd"}},
       std::unexpected("Failed to open URL: only http, https and mailto addresses are opened")},
      {"open_url of a custom scheme",
       "main",
       "shell:open_url",
       {{"url", "velto-evil://x"}},
       std::unexpected("Failed to open URL: only http, https and mailto addresses are opened")},
      {"open_url of a web page", "main", "shell:open_url", {{"url", "https://example.com/a"}}, Json(nullptr)},
      {"autostart state", "main", "shell:autostart_is_enabled", Json::object(), Json(false)},
      {"scale factor", "main", "shell:window_scale_factor", Json::object(), Json(1)},
      {"outer position", "main", "shell:window_outer_position", Json::object(), Json{{"x", 10}, {"y", 20}}},
      {"outer size", "main", "shell:window_outer_size", Json::object(), Json{{"width", 520}, {"height", 610}}},
      {"inner size", "main", "shell:window_inner_size", Json::object(), Json{{"width", 520}, {"height", 610}}},
      {"window built-in from a window that is gone", "gone", "shell:window_outer_size", Json::object(),
       std::unexpected("no window labelled gone")},
      {"unknown built-in", "main", "shell:nope", Json::object(), std::unexpected("Unknown shell command: shell:nope")},
      {"command without a handler", "main", "no_such_command", Json::object(),
       std::unexpected("Unknown command: no_such_command")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell.invoke(c.window, c.command, c.args), c.answer) << c.name;
  }
  EXPECT_EQ(shell.opened_urls(), std::vector<std::string>{"https://example.com/a"});
}

TEST_F(ShellTest, PageEmitReachesEveryPageThenTheHandler) {
  std::vector<std::string> order;
  shell.set_page_event_handler([&](const std::string& event, const Json& payload) {
    order.push_back("handler " + event + " " + payload.dump() + " pages " + std::to_string(shell.page_events().size()));
  });
  ASSERT_TRUE(shell.invoke("main", "shell:emit", {{"event", "inline-preview-confirm"}, {"payload", {1, 2}}}));
  ASSERT_TRUE(shell.invoke("main", "shell:emit", {{"event", "inline-preview-cancel"}}));
  EXPECT_EQ(order, (std::vector<std::string>{"handler inline-preview-confirm [1,2] pages 1",
                                             "handler inline-preview-cancel null pages 2"}));
}

TEST_F(ShellTest, WindowOperationsShareOneErrorText) {
  const std::pair<const char*, std::expected<void, std::string>> cases[] = {
      {"show", shell.show_window("gone")},
      {"hide", shell.hide_window("gone")},
      {"focus", shell.focus_window("gone")},
      {"destroy", shell.destroy_window("gone")},
      {"frame", shell.set_window_frame("gone", Rect{0, 0, 10, 10})},
      {"panel", shell.make_non_activating("gone")},
      {"click-through", shell.set_click_through("gone", true)},
      {"shape", shell.set_window_shape("gone", Rect{0, 0, 5, 5}, 2)},
      {"colour", shell.set_background_color("gone", Color{})},
  };
  for (const auto& [name, result] : cases) {
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), "no window labelled gone") << name;
  }
  EXPECT_EQ(shell.create_window(WindowOptions{.label = "main"}),
            std::unexpected(std::string("a window labelled main already exists")));
  EXPECT_EQ(shell.create_window(WindowOptions{.label = ""}), std::unexpected(std::string("a window needs a label")));
  EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"main"});
}

TEST_F(ShellTest, MenuItemsAreCheckedOnce) {
  using Result = std::expected<void, std::string>;
  EXPECT_EQ(shell.set_menu_item_checked("translate", true), Result(std::unexpected("no menu item translate")));
  TrayOptions tray;
  tray.menu = {MenuItem{"translate", "Translate", MenuItem::Kind::Check},
               MenuItem{"sep", "", MenuItem::Kind::Separator}, MenuItem{"quit", "Quit"}};
  ASSERT_TRUE(shell.create_tray(tray));
  EXPECT_EQ(shell.create_tray(tray), Result(std::unexpected("Failed to build tray: the tray exists already")));
  EXPECT_EQ(shell.set_menu_item_checked("quit", true), Result(std::unexpected("menu item quit is not a check item")));
  EXPECT_EQ(shell.set_menu_item_label("sep", "x"), Result(std::unexpected("no menu item sep")));
  ASSERT_TRUE(shell.set_menu_item_checked("translate", true));
  ASSERT_TRUE(shell.set_menu_item_label("quit", "Leave"));
  EXPECT_TRUE(shell.tray()->menu[0].checked);
  EXPECT_EQ(shell.tray()->menu[2].label, "Leave");
}

TEST_F(ShellTest, EveryCallIsAnsweredExactlyOnce) {
  CommandReply kept;
  std::thread late;
  shell.set_command_handler([&](const std::string&, const std::string& command, const Json&, CommandReply reply) {
    if (command == "twice") {
      reply(Json(1));
      reply(Json(2));
    } else if (command == "from_a_worker") {
      late = std::thread([reply] {
        std::this_thread::sleep_for(20ms);
        reply(Json("late"));
      });
    } else if (command == "kept") {
      kept = reply;
    }
    // "dropped": the handler forgets its reply.
  });
  int answers = 0;
  std::vector<std::expected<Json, std::string>> seen;
  shell.invoke_async("main", "twice", Json::object(), [&](std::expected<Json, std::string> answer) {
    ++answers;
    seen.push_back(std::move(answer));
  });
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(seen.front(), Json(1));
  EXPECT_EQ(shell.invoke("main", "dropped", Json::object()),
            Answer(std::unexpected("Command ended without an answer")));
  EXPECT_EQ(shell.invoke("main", "from_a_worker", Json::object()), Json("late"));
  late.join();

  answers = 0;
  shell.invoke_async("main", "kept", Json::object(), [&](std::expected<Json, std::string>) { ++answers; });
  EXPECT_EQ(answers, 0);  // still pending while the handler holds the reply
  kept(Json(true));
  kept(Json(false));
  kept = nullptr;
  EXPECT_EQ(answers, 1);
}

TEST_F(ShellTest, RefusesWindowCallsFromAWorkerThread) {
  shell.set_off_main_thread(HeadlessShell::OffMainThread::Refuse);
  std::expected<void, std::string> shown, created, checked;
  bool exists = true;
  std::thread([&] {
    shown = shell.show_window("main");
    exists = shell.window_exists("main");
    created = shell.create_window(WindowOptions{.label = "other"});
    checked = shell.set_menu_item_checked("translate", true);
  }).join();
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "show_window main: refused, called off the main thread");
  EXPECT_FALSE(exists);
  EXPECT_FALSE(created);
  EXPECT_FALSE(checked);
  EXPECT_FALSE(shell.window("main")->visible);
  EXPECT_FALSE(shell.window("other"));
  EXPECT_EQ(shell.thread_violations(),
            (std::vector<std::string>{"show_window main: refused, called off the main thread",
                                      "window_exists main: refused, called off the main thread",
                                      "create_window other: refused, called off the main thread",
                                      "set_menu_item_checked translate true: refused, called off the main thread"}));
  // The same calls on the main thread go through.
  EXPECT_TRUE(shell.show_window("main"));
  EXPECT_TRUE(shell.window("main")->visible);
  EXPECT_EQ(shell.thread_violations().size(), 4u);
}

// By default a refused call ends the process, so a test reaching one fails
// even where the caller ignores the result, as most window steps do.
TEST_F(ShellTest, AbortsOnAWindowCallFromAWorkerThreadByDefault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        HeadlessShell own;
        std::thread([&] { (void)own.hide_window("main"); }).join();
      },
      "hide_window main: refused, called off the main thread");
}

TEST_F(ShellTest, RunOnMainAndWaitHandsTheJobToTheMainThread) {
  const std::thread::id main_thread = std::this_thread::get_id();
  std::thread::id ran_on;
  auto step = [&]() -> std::expected<int, std::string> {
    ran_on = std::this_thread::get_id();
    if (auto shown = shell.show_window("main"); !shown) return std::unexpected(shown.error());
    return 7;
  };
  // On the main thread: at once.
  EXPECT_EQ(shell.run_on_main_and_wait(step), 7);
  EXPECT_EQ(ran_on, main_thread);

  // From a worker: the worker waits until the main thread has run the job.
  ASSERT_TRUE(shell.hide_window("main"));
  std::optional<std::expected<int, std::string>> result;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result = shell.run_on_main_and_wait(step);
    done = true;
  });
  ASSERT_TRUE(wait_until([&] { return shell.queued_jobs() == 1; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(done);
  EXPECT_FALSE(shell.window("main")->visible);
  EXPECT_EQ(shell.run_pending(), 1u);
  worker.join();
  EXPECT_EQ(result, 7);
  EXPECT_EQ(ran_on, main_thread);
  EXPECT_TRUE(shell.window("main")->visible);
  EXPECT_TRUE(shell.thread_violations().empty());
}

// A page call whose asynchronous handler waits for a window step: the main
// thread, waiting for the answer, runs the step meanwhile (velto-cli and the
// tests wait like this).
TEST_F(ShellTest, AWaitingMainThreadRunsTheStepsItsCallWaitsFor) {
  std::thread task;
  shell.set_command_handler([&](const std::string& window, const std::string&, const Json&, CommandReply reply) {
    task = std::thread([this, window, reply] {
      reply(shell.run_on_main_and_wait([&]() -> std::expected<Json, std::string> {
        if (auto shown = shell.show_window(window); !shown) return std::unexpected(shown.error());
        return Json("shown");
      }));
    });
  });
  EXPECT_EQ(shell.invoke("main", "show", Json::object(), 5s), Json("shown"));
  task.join();
  EXPECT_TRUE(shell.window("main")->visible);
}

TEST(ShellWithoutMainThread, AJobDroppedUnrunAnswersAnError) {
  auto shell = std::make_unique<HeadlessShell>();
  Shell& base = *shell;
  std::optional<Answer> result;
  std::thread worker([&] { result = base.run_on_main_and_wait([]() -> Answer { return 1; }); });
  ASSERT_TRUE(wait_until([&] { return shell->queued_jobs() == 1; }));
  shell.reset();  // its queue goes with it, the job never ran
  worker.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, Answer(std::unexpected("The main thread ended before the window step ran")));
}

}  // namespace
}  // namespace velto
