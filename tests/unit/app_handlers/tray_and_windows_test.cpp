#include <gtest/gtest.h>

#include <algorithm>

#include "app/commands.hpp"
#include "app/native_handlers.hpp"
#include "app/task_runner.hpp"
#include "app/tray_menu.hpp"
#include "app/windows.hpp"
#include "base/background.hpp"
#include "desktop/focus.hpp"
#include "inline_mode/panel_window.hpp"
#include "inline_mode/placement.hpp"
#include "inline_mode/state.hpp"
#include "keyboard_triggers/key_listener.hpp"
#include "keyboard_triggers/local_key_monitor.hpp"
#include "platform/fake/fake_environment.hpp"
#include "settings/settings.hpp"
#include "support/temp_data_home.hpp"

namespace velto {
namespace {

using namespace std::chrono_literals;

class HandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeDesktop::FakeApp editor;
    editor.identity = {"editor", "Editor"};
    env.desktop.add_app(editor);
    ASSERT_TRUE(env.shell.create_window(WindowOptions{.label = "main", .visible = false}));
  }
  void TearDown() override { ASSERT_TRUE(wait_for_background(5s)); }
  std::map<std::string, bool> checks() {
    std::map<std::string, bool> marks;
    const std::vector<MenuItem> menu = env.shell.tray()->menu;
    for (const MenuItem& item : menu) {
      if (item.kind == MenuItem::Kind::Check) marks[item.id] = item.checked;
    }
    return marks;
  }
  std::string label_of(const std::string& id) {
    const std::vector<MenuItem> menu = env.shell.tray()->menu;
    for (const MenuItem& item : menu) {
      if (item.id == id) return item.label;
    }
    return "";
  }
  velto::testing::TempDataHome data_home;
  FakeEnvironment env;
};

TEST_F(HandlersTest, MenuAtStartFollowsTheStoredMode) {
  const std::pair<std::string, std::map<std::string, bool>> cases[] = {
      {"translate", {{"translate", true}, {"rewrite", false}, {"enhance", false}}},
      {"both", {{"translate", false}, {"rewrite", false}, {"enhance", true}}},
      {"enhance", {{"translate", false}, {"rewrite", false}, {"enhance", false}}},
  };
  for (const auto& [mode, expected] : cases) {
    std::map<std::string, bool> got;
    for (const MenuItem& item : tray_menu_items(mode)) {
      if (item.kind == MenuItem::Kind::Check) got[item.id] = item.checked;
    }
    EXPECT_EQ(got, expected) << mode;
  }
  std::vector<std::string> layout;
  for (const MenuItem& item : tray_menu_items("translate")) {
    layout.push_back(item.kind == MenuItem::Kind::Separator ? "-" : item.label);
  }
  EXPECT_EQ(layout, (std::vector<std::string>{"Translate", "Rewrite", "Enhance", "-", "Disable", "-", "Settings", "-",
                                              "Quit"}));
}

TEST_F(HandlersTest, ModeItemsStoreTheModeAndActOnTheText) {
  ASSERT_TRUE(build_tray(env.app));
  ASSERT_TRUE(env.shell.click_menu_item("enhance"));
  EXPECT_EQ(env.state.settings.get_action_mode(), "both");
  EXPECT_EQ(checks(), (std::map<std::string, bool>{{"translate", false}, {"rewrite", false}, {"enhance", true}}));
  EXPECT_EQ(env.log.names(), std::vector<std::string>{"trigger-inline-mode"});

  env.log.clear();
  env.state.inline_session.INLINE_STATE.store(2);
  ASSERT_TRUE(env.shell.click_menu_item("rewrite"));
  EXPECT_EQ(env.state.settings.get_action_mode(), "rewrite");
  EXPECT_EQ(checks(), (std::map<std::string, bool>{{"translate", false}, {"rewrite", true}, {"enhance", false}}));
  EXPECT_EQ(env.log.names(), std::vector<std::string>{"inline-retranslate"});

  env.log.clear();
  ASSERT_TRUE(env.shell.click_menu_item("no-such-item"));
  EXPECT_TRUE(env.log.names().empty());
}

TEST_F(HandlersTest, ToggleDisablesAndEnablesTheTrigger) {
  ASSERT_TRUE(build_tray(env.app));
  EXPECT_EQ(label_of("toggle"), "Disable");
  env.shell.click_menu_item("toggle");
  EXPECT_EQ(label_of("toggle"), "Enable");
  EXPECT_TRUE(env.state.key_listener.GLOBALLY_DISABLED.load());
  EXPECT_FALSE(env.state.key_listener.LISTENER_ACTIVE.load());
  env.state.key_listener.OPTION_TAP_COUNT.store(1);
  env.shell.click_menu_item("toggle");
  EXPECT_EQ(label_of("toggle"), "Disable");
  EXPECT_FALSE(env.state.key_listener.GLOBALLY_DISABLED.load());
  EXPECT_TRUE(env.state.key_listener.LISTENER_ACTIVE.load());
  EXPECT_EQ(env.state.key_listener.OPTION_TAP_COUNT.load(), 0);
}

TEST_F(HandlersTest, SettingsQuitAndShortcut) {
  ASSERT_TRUE(build_tray(env.app));
  ASSERT_TRUE(register_settings_shortcut(env.app));
  env.shell.click_menu_item("settings");
  EXPECT_TRUE(env.shell.window("main")->visible);
  EXPECT_TRUE(env.shell.window("main")->focused);
  EXPECT_TRUE(env.state.key_listener.LISTENER_ACTIVE.load());
  EXPECT_EQ(env.state.focus.recorded_focused_app()->id, "editor");

  ASSERT_TRUE(env.shell.hide_window("main"));
  env.shell.click_menu_item("toggle");  // disabled from the tray: the shortcut still works
  ASSERT_TRUE(env.shell.press_shortcut("Control+Semicolon"));
  EXPECT_TRUE(env.shell.window("main")->visible);
  EXPECT_FALSE(env.state.key_listener.LISTENER_ACTIVE.load());

  env.shell.click_menu_item("quit");
  EXPECT_EQ(env.shell.exit_code(), 0);
}

TEST_F(HandlersTest, TheSettingsShortcutSaysWhetherItIsTheProgramsOwn) {
  struct Case {
    const char* name;
    bool held_elsewhere;
  };
  const Case cases[] = {{"free", false}, {"held by another program", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnvironment world;
    TaskRunner tasks;
    CommandRegistry registry(world.app, tasks);
    register_desktop_commands(registry);
    world.shell.set_command_handler(registry.handler());
    // The headless shell refuses a second registration of the same keys,
    // as a desktop does for keys another program grabbed.
    if (c.held_elsewhere) {
      ASSERT_TRUE(world.shell.register_global_shortcut("Control+Semicolon", [] {}));
    }
    EXPECT_EQ(register_settings_shortcut(world.app).has_value(), !c.held_elsewhere);
    const auto status = world.shell.invoke("main", "get_settings_shortcut", Json::object());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, (Json{{"accelerator", "Control+Semicolon"}, {"available", !c.held_elsewhere}}));
  }
}

TEST_F(HandlersTest, MagicBarCommands) {
  env.state.focus.store_focused_app(env.desktop.windows);
  ASSERT_TRUE(show_magic_bar(env.app, "main"));
  EXPECT_FALSE(env.state.key_listener.LISTENER_ACTIVE.load());
  EXPECT_TRUE(env.shell.window("main")->focused);
  ASSERT_TRUE(hide_magic_bar(env.app, "main"));
  EXPECT_FALSE(env.shell.window("main")->visible);
  EXPECT_TRUE(env.state.key_listener.LISTENER_ACTIVE.load());
  EXPECT_EQ(env.desktop.frontmost_id(), "editor");

  env.state.key_listener.disable_globally();
  ASSERT_TRUE(hide_magic_bar(env.app, "main"));
  EXPECT_FALSE(env.state.key_listener.LISTENER_ACTIVE.load());

  EXPECT_FALSE(show_magic_bar(env.app, "missing"));
  EXPECT_FALSE(hide_magic_bar(env.app, "missing"));
  ASSERT_TRUE(env.shell.destroy_window("main"));
  EXPECT_EQ(show_settings_window(env.app), Json(nullptr));
}

TEST_F(HandlersTest, PopupTriggerRecordsTheApplicationAndShowsMain) {
  on_trigger_popup_mode(env.app);
  EXPECT_FALSE(env.state.key_listener.LISTENER_ACTIVE.load());
  EXPECT_EQ(env.state.focus.recorded_focused_app()->id, "editor");
  EXPECT_EQ(env.log.names(), std::vector<std::string>{"show-magic-bar-window"});
}

TEST_F(HandlersTest, OnboardingWindows) {
  create_onboarding_window(env.app);
  const auto onboarding = env.shell.window("onboarding");
  ASSERT_TRUE(onboarding);
  EXPECT_EQ(onboarding->options.title, "Setup Velto");
  EXPECT_EQ(onboarding->options.width, 900);
  EXPECT_EQ(onboarding->options.height, 640);
  EXPECT_FALSE(onboarding->options.position);
  EXPECT_TRUE(onboarding->options.transparent_titlebar);
  EXPECT_FALSE(onboarding->options.resizable);
  ASSERT_TRUE(onboarding->background);
  EXPECT_DOUBLE_EQ(onboarding->background->blue, 30.0 / 255.0);

  EXPECT_EQ(show_onboarding_preview(env.app, 10, 20), Json(nullptr));
  EXPECT_TRUE(env.state.local_key_monitor.PREVIEW_VISIBLE.load());
  show_onboarding_preview(env.app, 300, 400);
  auto card = env.shell.window("onboarding-preview");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->frame.x, 300);
  EXPECT_EQ(card->frame.y, 400);
  EXPECT_EQ(card->frame.width, 440);
  EXPECT_EQ(card->frame.height, 200);
  EXPECT_TRUE(card->non_activating);
  EXPECT_TRUE(card->options.always_on_top);
  EXPECT_TRUE(card->options.transparent);
  EXPECT_FALSE(card->options.decorations);

  hide_onboarding_preview(env.app);
  EXPECT_FALSE(env.state.local_key_monitor.PREVIEW_VISIBLE.load());
  EXPECT_FALSE(env.shell.window_exists("onboarding-preview"));
  hide_onboarding_preview(env.app);  // no card: only the flag
  EXPECT_FALSE(env.state.local_key_monitor.PREVIEW_VISIBLE.load());
}

TEST_F(HandlersTest, InlinePreviewWindow) {
  env.desktop.screens.set_screens({Screen{{0, 0, 1440, 900}, {0, 25, 1440, 875}}});
  show_inline_preview_window(env.app, 100, 595, 578);
  auto panel = env.shell.window("inline-preview");
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->options.title, "InlinePreview");
  EXPECT_TRUE(panel->options.accept_first_mouse);
  EXPECT_EQ(panel->options.position->y, 600);
  EXPECT_EQ(panel->options.height, 300);
  EXPECT_TRUE(panel->non_activating);
  EXPECT_TRUE(panel->click_through);
  EXPECT_EQ(env.state.inline_session.panel.get_preview_window_rect().height, 60);

  show_inline_preview_window(env.app, 100, 300, 283);  // moved, not created again
  panel = env.shell.window("inline-preview");
  EXPECT_EQ(panel->frame.y, 305);
  EXPECT_TRUE(panel->visible);

  hide_inline_preview_window(env.app);  // hidden, kept for the next use
  ASSERT_TRUE(env.shell.window_exists("inline-preview"));
  EXPECT_FALSE(env.shell.window("inline-preview")->visible);

  // From a worker thread the window work waits for the main thread.
  std::thread([&] { show_inline_preview_window(env.app, 100, 595, 578); }).join();
  EXPECT_FALSE(env.shell.window("inline-preview")->visible);
  env.shell.run_pending();
  EXPECT_TRUE(env.shell.window("inline-preview")->visible);
}

// The panel that is already there: created hidden at start with its own page,
// then only moved and shown, twice in a row, never created again; before
// each show its page hears the placement's direction.
TEST_F(HandlersTest, WarmInlinePreviewWindowIsShownWithoutBeingCreatedAgain) {
  ASSERT_TRUE(create_warm_inline_preview_window(env.app));
  auto panel = env.shell.window("inline-preview");
  ASSERT_TRUE(panel);
  EXPECT_FALSE(panel->visible);
  EXPECT_EQ(panel->options.page, "preview.html");
  EXPECT_TRUE(panel->non_activating);
  EXPECT_TRUE(panel->click_through);
  ASSERT_TRUE(create_warm_inline_preview_window(env.app));  // already there: nothing new

  std::vector<std::string> configs;  // the direction, and whether the window showed already
  env.app.events.listen("inline-panel-config", [&](const Json& config) {
    configs.push_back(config["direction"].get<std::string>() +
                      (env.shell.window("inline-preview")->visible ? " after show" : " before show"));
  });
  env.desktop.screens.set_screens({Screen{{0, 0, 1440, 900}, {0, 25, 1440, 875}}});
  show_inline_preview_window(env.app, 100, 595, 578);
  EXPECT_TRUE(env.shell.window("inline-preview")->visible);
  EXPECT_EQ(env.shell.window("inline-preview")->frame.y, 600);
  hide_inline_preview_window(env.app);
  EXPECT_FALSE(env.shell.window("inline-preview")->visible);
  show_inline_preview_window(env.app, 100, 880, 863);  // no room below: above the caret
  EXPECT_TRUE(env.shell.window("inline-preview")->visible);
  const Rect above = env.shell.window("inline-preview")->frame;
  EXPECT_LE(above.y + above.height, 863);

  EXPECT_EQ(configs, (std::vector<std::string>{"below before show", "above before show"}));
  const auto calls = env.shell.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "create_window inline-preview"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "destroy_window inline-preview"), 0);
}

// Only the card is drawn: a screen that cannot blend the transparent rest of
// the window would show it as an opaque block over the application below.
TEST_F(HandlersTest, InlinePreviewWindowIsShapedToItsCard) {
  TaskRunner tasks;
  CommandRegistry registry(env.app, tasks);
  register_desktop_commands(registry);
  env.shell.set_command_handler(registry.handler());
  auto shape = [&] { return env.shell.window("inline-preview")->shape.value_or(Rect{-1, -1, -1, -1}); };
  auto card_height = [&](double height) {
    ASSERT_TRUE(env.shell.invoke("inline-preview", "update_card_bounds", {{"cardHeight", height}}));
  };

  env.desktop.screens.set_screens({Screen{{0, 0, 1440, 900}, {0, 25, 1440, 875}}});
  show_inline_preview_window(env.app, 100, 595, 578);  // below the caret, 300 high
  EXPECT_EQ(shape(), (Rect{4, 4, 432, 52}));           // the first 60 of the card, less its margin
  card_height(150);
  EXPECT_EQ(shape(), (Rect{4, 4, 432, 142}));
  card_height(1000);  // no taller than the window
  EXPECT_EQ(shape(), (Rect{4, 4, 432, 292}));

  hide_inline_preview_window(env.app);
  show_inline_preview_window(env.app, 100, 880, 863);  // no room below: above the caret, 500 high
  card_height(120);
  EXPECT_EQ(shape(), (Rect{4, 500 - 120 + 4, 432, 112}));  // the card keeps to the window's bottom
}

}  // namespace
}  // namespace velto
