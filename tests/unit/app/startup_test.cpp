#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/fake/headless_shell.hpp"
#include "platform/fake/no_desktop.hpp"
#include "settings/settings.hpp"
#include "support/temp_data_home.hpp"

namespace velto {
namespace {

using namespace std::chrono_literals;

// Records the plugin steps in the order they run.
struct Steps {
  std::mutex mutex;
  std::vector<std::string> log;
  std::atomic<int> listeners_started = 0;

  void add(const std::string& step) {
    std::lock_guard lock(mutex);
    log.push_back(step);
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return log;
  }
  bool wait_for_listeners(int count) {
    for (int i = 0; i < 500 && listeners_started < count; ++i) std::this_thread::sleep_for(2ms);
    return listeners_started == count;
  }
};

StartupPlugins recording_plugins(Steps& steps) {
  StartupPlugins plugins;
  plugins.register_shared_state = [&](App&) { steps.add("state"); };
  plugins.start_update_loop = [&](App&) { steps.add("update_loop"); };
  plugins.attach_global_shortcut = [&](App&) -> std::expected<void, std::string> {
    steps.add("shortcut");
    return {};
  };
  // The tray records whether `main` (the first web view) exists already.
  plugins.build_tray = [&](App& app) -> std::expected<void, std::string> {
    steps.add(app.shell.window_exists("main") ? "tray (main exists)" : "tray (no main yet)");
    return {};
  };
  plugins.start_key_listener = [&](App&) { ++steps.listeners_started; };
  plugins.start_local_monitor = [&](App&) { steps.add("local_monitor"); };
  plugins.create_onboarding_window = [&](App& app) -> std::expected<void, std::string> {
    steps.add("onboarding_window");
    WindowOptions options;
    options.label = "onboarding";
    return app.shell.create_window(options);
  };
  plugins.restore_focused_app = [&](App&) { steps.add("restore_focused_app"); };
  plugins.resume_listener = [&](App&) { steps.add("resume_listener"); };
  return plugins;
}

class StartupTest : public ::testing::Test {
 protected:
  std::unique_ptr<Core> start_core(StartupPlugins plugins) {
    auto core =
        start(shell, desktop, system_clock(), std::move(plugins), StartOptions{.dotenv_path = "", .state = &state});
    EXPECT_TRUE(core.has_value()) << core.error();
    return core ? std::move(*core) : nullptr;
  }

  velto::testing::TempDataHome home;
  ProgramState state;
  HeadlessShell shell;
  NoDesktop desktop;
  Steps steps;
};

// A new user's onboarding comes first, before the tray; the settings window
// is not made at all, and the key listener waits for the onboarding's end.
TEST_F(StartupTest, FirstLaunchOpensOnlyOnboardingAndDefersTheKeyListener) {
  auto core = start_core(recording_plugins(steps));
  EXPECT_EQ(steps.snapshot(), (std::vector<std::string>{"state", "local_monitor", "onboarding_window", "update_loop",
                                                        "shortcut", "tray (no main yet)"}));
  const auto calls = shell.calls();
  const std::vector<std::string> facilities(calls.begin(), calls.begin() + 7);
  EXPECT_EQ(facilities, (std::vector<std::string>{"enable_facility open_url", "enable_facility clipboard",
                                                  "enable_facility global_shortcut", "enable_facility deep_link",
                                                  "enable_facility autostart", "enable_facility process_control",
                                                  "enable_facility updater"}));
  EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"onboarding"});
  EXPECT_EQ(steps.listeners_started, 0);
}

// The tray and the key listener come before the settings window's web view,
// and the native listeners are in place by then too.
TEST_F(StartupTest, TrayAndListenersComeBeforeTheMainWindow) {
  ASSERT_TRUE(state.settings.set_onboarding_complete(true).has_value());
  auto plugins = recording_plugins(steps);
  plugins.register_native_listeners = [&](App& app) {
    steps.add(app.shell.window_exists("main") ? "native listeners (main exists)" : "native listeners (no main yet)");
  };
  auto core = start_core(std::move(plugins));
  EXPECT_EQ(steps.snapshot(), (std::vector<std::string>{"state", "update_loop", "shortcut", "tray (no main yet)",
                                                        "native listeners (no main yet)", "local_monitor"}));
  EXPECT_TRUE(steps.wait_for_listeners(1));
  EXPECT_TRUE(shell.window_exists("main"));
}

// The web views wait for the tray host's answer, but a new user's onboarding.
// The settings window is made then only for a user whose session its page
// still keeps in its own storage (its page hands it over to the program);
// once the program keeps the session, the settings window waits until shown.
TEST_F(StartupTest, TheWebViewsWaitUntilTheTrayIsShown) {
  struct Case {
    const char* name;
    bool onboarded;
    bool sessions_kept_by_program;
    std::vector<std::string> windows_before_tray;
    std::vector<std::string> windows_after_tray;
  };
  for (const Case& c : {Case{"later launch, the session in the page's storage", true, false, {}, {"main"}},
                        Case{"later launch, the session kept by the program", true, true, {}, {}},
                        Case{"first launch", false, false, {"onboarding"}, {"onboarding"}}}) {
    SCOPED_TRACE(c.name);
    velto::testing::TempDataHome case_home;
    ProgramState case_state;
    if (c.sessions_kept_by_program) (void)case_state.sessions.get_item("https://service.example", "any");
    HeadlessShell held;
    held.hold_tray_host();
    ASSERT_TRUE(case_state.settings.set_onboarding_complete(c.onboarded).has_value());
    Steps seen;
    auto plugins = recording_plugins(seen);
    plugins.create_warm_windows = [&](App&) { seen.add("warm windows"); };
    auto core =
        start(held, desktop, system_clock(), std::move(plugins), StartOptions{.dotenv_path = "", .state = &case_state});
    ASSERT_TRUE(core.has_value()) << core.error();
    EXPECT_EQ(held.window_labels(), c.windows_before_tray);
    EXPECT_EQ(seen.snapshot().back(), "tray (no main yet)");

    held.show_tray();
    EXPECT_EQ(held.window_labels(), c.windows_after_tray);
    const auto log = seen.snapshot();
    EXPECT_NE(std::find(log.begin(), log.end(), "warm windows"), log.end());
    // A later launch starts the key listener on a thread of its own, which
    // counts into this case's steps: it must be done before they go.
    EXPECT_TRUE(seen.wait_for_listeners(c.onboarded ? 1 : 0));
  }
}

// Anything that needs a window before the tray host answered finds the
// start's windows there: a trigger in the first moments is not lost, and no
// window is made twice.
TEST_F(StartupTest, AWindowAskedForBeforeTheTrayIsShownIsThere) {
  HeadlessShell held;
  held.hold_tray_host();
  ASSERT_TRUE(state.settings.set_onboarding_complete(true).has_value());
  auto core =
      start(held, desktop, system_clock(), recording_plugins(steps), StartOptions{.dotenv_path = "", .state = &state});
  ASSERT_TRUE(core.has_value()) << core.error();
  ASSERT_TRUE(held.window_labels().empty());

  (*core)->events().emit("show-magic-bar-window");
  const auto main = held.window("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_TRUE(main->visible);
  EXPECT_EQ(main->options.title, "Settings");
  EXPECT_EQ(main->frame.width, 520);
  EXPECT_EQ(main->frame.height, 610);
  ASSERT_TRUE(main->background.has_value());
  EXPECT_DOUBLE_EQ(main->background->red, 28.0 / 255.0);
  EXPECT_DOUBLE_EQ(main->background->blue, 30.0 / 255.0);
  held.show_tray();
  EXPECT_EQ(held.window_labels(), std::vector<std::string>{"main"});
  const auto calls = held.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "create_window main"), 1);
  EXPECT_TRUE(steps.wait_for_listeners(1));  // the listener's thread is done before the shell goes
}

TEST_F(StartupTest, AShortcutTheProgramCannotHaveIsReportedAndTheStartGoesOn) {
  ASSERT_TRUE(state.settings.set_onboarding_complete(true).has_value());
  auto plugins = recording_plugins(steps);
  plugins.attach_global_shortcut = [&](App&) -> std::expected<void, std::string> {
    steps.add("shortcut");
    return std::unexpected(
        std::string("Failed to register shortcut: Control+Semicolon is already taken by another program"));
  };
  ::testing::internal::CaptureStderr();
  auto core = start_core(std::move(plugins));
  const std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(core, nullptr);
  EXPECT_NE(
      errors.find("[Startup] The settings shortcut is unavailable: Failed to register shortcut: "
                  "Control+Semicolon is already taken by another program. The settings window opens from the tray."),
      std::string::npos)
      << errors;
  EXPECT_EQ(steps.snapshot(),
            (std::vector<std::string>{"state", "update_loop", "shortcut", "tray (no main yet)", "local_monitor"}));
  EXPECT_TRUE(steps.wait_for_listeners(1));
  EXPECT_TRUE(shell.window_exists("main"));
}

TEST_F(StartupTest, LaterLaunchStartsTheKeyListenerAndShowsNoWindow) {
  ASSERT_TRUE(state.settings.set_onboarding_complete(true).has_value());
  auto core = start_core(recording_plugins(steps));
  EXPECT_TRUE(steps.wait_for_listeners(1));
  EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"main"});
  EXPECT_FALSE(shell.window("main")->visible);
}

TEST_F(StartupTest, ClosingOnboardingFinishesItAndStartsTheListener) {
  auto core = start_core(recording_plugins(steps));
  WindowOptions preview;
  preview.label = "onboarding-preview";
  ASSERT_TRUE(shell.create_window(preview).has_value());

  EXPECT_EQ(shell.request_close("onboarding"), CloseAction::Proceed);
  EXPECT_FALSE(shell.window_exists("onboarding"));
  EXPECT_FALSE(shell.window_exists("onboarding-preview"));
  EXPECT_TRUE(state.settings.is_onboarding_complete());
  // Stored in the file too: a fresh store reads it back.
  EXPECT_TRUE(settings::SettingsStore().is_onboarding_complete());
  EXPECT_TRUE(steps.wait_for_listeners(1));
}

TEST_F(StartupTest, OnboardingCompleteEventFromAPageShowsMainAndClosesTheWizard) {
  auto core = start_core(recording_plugins(steps));
  shell.page_emit("onboarding-complete", nullptr);
  shell.run_pending();
  EXPECT_TRUE(state.settings.is_onboarding_complete());
  EXPECT_TRUE(shell.window("main")->visible);
  EXPECT_TRUE(shell.window("main")->focused);
  EXPECT_FALSE(shell.window_exists("onboarding"));
  EXPECT_TRUE(steps.wait_for_listeners(1));
}

// A settings file that cannot be written does not bring onboarding back:
// finished is finished for the rest of the run (the requests go to the
// signed-in endpoints, the pages are told so), and the next write that
// succeeds stores it.
TEST(StartupOnboarding, FinishedOnboardingHoldsForTheRunWhenTheFileCannotBeWritten) {
  struct Case {
    const char* name;
    std::function<void(HeadlessShell&)> finish;
  };
  const Case cases[] = {
      {"the wizard closed", [](HeadlessShell& shell) { (void)shell.request_close("onboarding"); }},
      {"the page's onboarding-complete",
       [](HeadlessShell& shell) {
         shell.page_emit("onboarding-complete", nullptr);
         shell.run_pending();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    velto::testing::TempDataHome home;
    ProgramState state;
    HeadlessShell shell;
    NoDesktop desktop;
    Steps steps;
    auto core = start(shell, desktop, system_clock(), recording_plugins(steps),
                      StartOptions{.dotenv_path = "", .state = &state});
    ASSERT_TRUE(core.has_value()) << core.error();
    ASSERT_TRUE(shell.window_exists("onboarding"));
    // A directory where the file should be: every write fails.
    std::filesystem::create_directories(home.settings_file());
    c.finish(shell);
    EXPECT_TRUE(state.settings.is_onboarding_complete());
    EXPECT_FALSE(shell.window_exists("onboarding"));
    EXPECT_TRUE(steps.wait_for_listeners(1));
    EXPECT_FALSE(settings::SettingsStore().is_onboarding_complete()) << "nothing was stored";
    std::filesystem::remove(home.settings_file());
    ASSERT_TRUE(state.settings.set_target_language("de").has_value());
    EXPECT_TRUE(settings::SettingsStore().is_onboarding_complete()) << "the next write stores it";
  }
}

TEST_F(StartupTest, ClosingMainOnlyHidesItAndGivesTheFocusBack) {
  auto core = start_core(recording_plugins(steps));
  core->events().emit("show-magic-bar-window");
  EXPECT_TRUE(shell.window("main")->visible);
  EXPECT_EQ(shell.request_close("main"), CloseAction::Prevent);
  ASSERT_TRUE(shell.window_exists("main"));
  EXPECT_FALSE(shell.window("main")->visible);
  const auto log = steps.snapshot();
  EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
            (std::vector<std::string>{"restore_focused_app", "resume_listener"}));
}

TEST_F(StartupTest, PluginHandlersAreListenedToAndEmptySlotsAreSkipped) {
  StartupPlugins plugins;  // nothing plugged in
  std::vector<std::string> heard;
  plugins.event_handlers["trigger-inline-mode"] = [&](App&, const Json&) { heard.push_back("trigger"); };
  auto core = start_core(std::move(plugins));
  shell.page_emit("trigger-inline-mode", nullptr);
  shell.page_emit("inline-preview-cancel", nullptr);
  EXPECT_EQ(heard, std::vector<std::string>{"trigger"});
}

TEST_F(StartupTest, SetupErrorIsFatal) {
  auto plugins = recording_plugins(steps);
  plugins.build_tray = [](App&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no tray host"));
  };
  const auto core =
      start(shell, desktop, system_clock(), std::move(plugins), StartOptions{.dotenv_path = "", .state = &state});
  ASSERT_FALSE(core.has_value());
  EXPECT_EQ(core.error(), "Setup failed: no tray host");
}

}  // namespace
}  // namespace velto
