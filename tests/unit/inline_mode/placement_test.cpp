/*
 * Checks where the inline panel lands beside the caret and which rectangles the page and the shell
 * are given for it. compute_panel_anchor picks a side of the caret and stores an anchor in the
 * session's panel; a card height passed to update_card_bounds is then measured against that
 * anchor, so the anchor has to come first. The later tests go through the app as well: opening the
 * settings section can move the panel to the other side, and the shown window is either fitted to
 * the card or kept at its largest and shaped.
 */
#include <gtest/gtest.h>

#include "inline_mode/panel_window.hpp"
#include "inline_mode/placement.hpp"
#include "inline_mode/state.hpp"
#include "platform/fake/fake_environment.hpp"

namespace velto {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// What the panel reports as margins when compute_panel_anchor was given none.
const Json kNoMargin = {{"top", 0.0}, {"right", 0.0}, {"bottom", 0.0}, {"left", 0.0}};

class PlacementTest : public ::testing::Test {
 protected:
  // One screen whose top 25 points are not usable, so room above the caret is counted from y 25,
  // not from 0.
  void SetUp() override { env.desktop.screens.set_screens({Screen{{0, 0, 1440, 900}, {0, 25, 1440, 875}}}); }
  FakeEnvironment env;
};

TEST_F(PlacementTest, SideHeightAndPosition) {
  struct Case {
    const char* name;
    // Caret x, then the bottom and the top of its line; y grows downwards, so the bottom is the
    // larger number.
    double cx, cb, ct;
    // The side depends on this height: below wins if it fits there, otherwise the side with more
    // room. With the caret's bottom at 860 only 900 - 865 = 35 is left below, against 843 - 5 - 25
    // = 813 above, so the panel goes above.
    double desired;
    bool below;
    // The room on the chosen side is cut to 500 and raised to at least 60. Above, 813 becomes 500
    // and y is 843 - 5 - 500 = 338; in the last case 20 becomes 60, and the resulting y of 50 - 5
    // - 60 = -15 is moved down to 25.
    double x, y, max_height;
  };
  // Visible frame: y from 25 to 900.
  const Case cases[] = {
      {"300 points below", 100, 595, 578, 60, true, 100, 600, 300},
      {"40 above the bottom, 700 above", 100, 860, 843, 60, false, 100, 338, 500},
      {"50 below, 30 above: below, raised to 60", 100, 845, 60, 60, true, 100, 850, 60},
      {"100 from the right edge", 1340, 400, 383, 60, true, 1000, 405, 495},
      {"left of the screen", -50, 400, 383, 60, true, 0, 405, 495},
      {"no room either side, a tie: below", 100, 462.5, 462.5, 500, true, 100, 467.5, 432.5},
      {"above, raised to 60 and kept on the screen", 100, 880, 50, 60, false, 100, 25, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 440 is the panel's width, which keeps x on the screen: a caret at 1340 gives 1440 - 440 =
    // 1000, one at -50 gives 0.
    const PanelPlacement got =
        env.state.inline_session.panel.compute_panel_anchor(env.desktop.screens, c.cx, c.cb, c.ct, 440, c.desired);
    EXPECT_EQ(env.state.inline_session.panel.is_below(), c.below);
    EXPECT_DOUBLE_EQ(got.x, c.x);
    EXPECT_DOUBLE_EQ(got.y, c.y);
    EXPECT_DOUBLE_EQ(got.max_height, c.max_height);
    // The stored window takes the whole allowed height, not the desired one: 300 rather than 60 in
    // the first case.
    EXPECT_DOUBLE_EQ(env.state.inline_session.panel.get_window_rect().height, c.max_height);
  }
}

TEST_F(PlacementTest, LogsTheAnchor) {
  CaptureStdout();
  // The fractions check that the log prints whole points: 843.3 - 5 - 500 = 338.3 appears as 338.
  env.state.inline_session.panel.compute_panel_anchor(env.desktop.screens, 100.4, 860, 843.3, 440, 60);
  EXPECT_EQ(GetCapturedStdout(), "[InlineMode] Panel anchor: dir=above, max_h=500, window_h=500, pos=(100, 338)\n");
}

TEST_F(PlacementTest, NoScreens) {
  // With no screen to measure against, the panel goes below the caret at 300 + 5, keeps the
  // caret's x and gets the full 500.
  env.desktop.screens.set_screens({});
  const PanelPlacement got =
      env.state.inline_session.panel.compute_panel_anchor(env.desktop.screens, 700, 300, 280, 440, 60);
  EXPECT_DOUBLE_EQ(got.x, 700);
  EXPECT_DOUBLE_EQ(got.y, 305);
  EXPECT_DOUBLE_EQ(got.max_height, 500);
  EXPECT_TRUE(env.state.inline_session.panel.is_below());
}

TEST_F(PlacementTest, CardRectangleFollowsTheCardHeight) {
  // Without an anchor the config still answers, with the largest height and a window height of 0.
  EXPECT_EQ(env.state.inline_session.panel.get_panel_config(),
            (Json{{"direction", "below"}, {"maxHeight", 500.0}, {"windowHeight", 0.0}, {"margin", kNoMargin}}));
  env.state.inline_session.panel.update_card_screen_rect(60);  // no anchor: nothing
  EXPECT_FALSE(env.state.inline_session.panel.is_point_in_preview_window(0, 0));

  // below, window 300 high at y 600
  env.state.inline_session.panel.compute_panel_anchor(env.desktop.screens, 100, 595, 578, 440, 60);
  struct Case {
    double height;
    double expected_height;
  };
  // The card height is held between 0 and the window's 300, so 1000 becomes 300 and -5 becomes 0.
  // The reply carries the limit, not the height that was stored.
  for (const Case& c : {Case{120, 120}, Case{1000, 300}, Case{-5, 0}}) {
    const Json reply = env.state.inline_session.panel.update_card_bounds(c.height);
    EXPECT_EQ(reply, (Json{{"direction", "below"}, {"maxHeight", 300.0}}));
    const Rect card = env.state.inline_session.panel.get_preview_window_rect();
    EXPECT_DOUBLE_EQ(card.y, 600);
    EXPECT_DOUBLE_EQ(card.height, c.expected_height);
  }
  EXPECT_FALSE(env.state.inline_session.panel.is_point_in_preview_window(100, 600));  // no height: no point is on it

  // above, window 500 high at y 338
  env.state.inline_session.panel.compute_panel_anchor(env.desktop.screens, 100, 860, 843, 440, 60);
  env.state.inline_session.panel.update_card_bounds(120);
  // Above the caret the card sits on the window's bottom edge, next to the text, and the unused
  // 500 - 120 = 380 points lie over it.
  EXPECT_DOUBLE_EQ(env.state.inline_session.panel.get_preview_window_rect().y, 338 + 380);
  EXPECT_TRUE(
      env.state.inline_session.panel.is_point_in_preview_window(540, 838));  // bottom-right corner, edges included
  EXPECT_FALSE(env.state.inline_session.panel.is_point_in_preview_window(541, 838));
  // Compared as text because equal Json values can be written differently: this pins the key order
  // and the decimal point of the doubles.
  EXPECT_EQ(env.state.inline_session.panel.get_panel_config().dump(),
            R"({"direction":"above","margin":{"bottom":0.0,"left":0.0,"right":0.0,"top":0.0},"maxHeight":500.0,)"
            R"("windowHeight":500.0})");
}

TEST_F(PlacementTest, SettingsSectionOpensOncePerTransformation) {
  ASSERT_TRUE(env.shell.create_window(WindowOptions{.label = "inline-preview"}));
  open_settings_section(env.app);  // IDLE: nothing
  EXPECT_TRUE(env.log.names().empty());

  env.state.inline_session.INLINE_STATE.store(2);
  // 195 below, 653 above
  env.state.inline_session.panel.compute_panel_anchor(env.desktop.screens, 100, 700, 683, 440, 60);
  EXPECT_TRUE(env.state.inline_session.panel.is_below());
  // The first call anchors again for the taller content; the second finds the section open and
  // emits nothing, hence one event of each name.
  open_settings_section(env.app);
  open_settings_section(env.app);
  EXPECT_FALSE(env.state.inline_session.panel.is_below());  // 400 no longer fits below
  EXPECT_EQ(env.log.names(), (std::vector<std::string>{"inline-panel-config", "inline-settings-toggled"}));
  EXPECT_EQ(env.log.payloads("inline-panel-config")[0],
            (Json{{"direction", "above"}, {"maxHeight", 500.0}, {"windowHeight", 500.0}, {"margin", kNoMargin}}));
  EXPECT_EQ(env.log.payloads("inline-settings-toggled")[0], Json(true));
  const auto window = env.shell.window("inline-preview");
  // The shell's window has moved too, not just the stored anchor: 683 - 5 - 500 = 178.
  EXPECT_DOUBLE_EQ(window->frame.y, 178);
  EXPECT_DOUBLE_EQ(window->frame.height, 500);
}

// Where the shell sizes panels to their content (a layer surface), the
// window is the card's box with the shadow's margins, whatever its side of
// the caret; a margin is cut where the screen ends on the left or at the top.
TEST_F(PlacementTest, AWindowFittedToTheCard) {
  struct Case {
    const char* name;
    double cx, cb, ct;
    double card_height;
    // The card's box grown by the margins; in the first case x is 100 - 16, y is 600 - 8, the
    // width 440 + 32 and the height 120 + 32.
    Rect window;
    // Top, right, bottom, left. A card 10 from the left edge has its left margin cut from 16 to
    // 10, and the window is 440 + 10 + 16 = 466 wide.
    PanelMargins margins;
  };
  const PanelMargins m = kCardShadowMargins;  // 8 above, 16 beside, 24 below
  const Case cases[] = {
      {"below the caret", 100, 595, 578, 120, {84, 592, 472, 152}, m},
      {"above the caret: the card's box ends 5 above it", 100, 860, 843, 120, {84, 710, 472, 152}, m},
      {"at the screen's left edge: no margin left of it", -50, 400, 383, 70, {0, 397, 456, 102}, {8, 16, 24, 0}},
      {"10 from the left edge: 10 left of it", 10, 400, 383, 70, {0, 397, 466, 102}, {8, 16, 24, 10}},
      {"right under the top bar: no margin above it", 100, 20, 3, 70, {84, 25, 472, 94}, {0, 16, 24, 16}},
      {"2 under the top bar: 2 above it", 100, 22, 5, 70, {84, 25, 472, 96}, {2, 16, 24, 16}},
  };
  PanelLayout& panel = env.state.inline_session.panel;
  panel.compute_panel_anchor(env.desktop.screens, 100, 595, 578, 440, 60, m);
  EXPECT_EQ(panel.get_card_window_rect(), Rect{}) << "no card height yet";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The full margins go in each time; a cut shows only in what the panel reports afterwards.
    panel.compute_panel_anchor(env.desktop.screens, c.cx, c.cb, c.ct, 440, 60, m);
    panel.update_card_bounds(c.card_height);
    EXPECT_EQ(panel.get_card_window_rect(), c.window);
    const Json margin = panel.get_panel_config()["margin"];
    EXPECT_EQ(margin, (Json{{"top", c.margins.top},
                            {"right", c.margins.right},
                            {"bottom", c.margins.bottom},
                            {"left", c.margins.left}}));
    // The pointer is on the card only over the card's box, not its margins.
    const Rect box = panel.get_preview_window_rect();
    EXPECT_EQ(box, (Rect{c.window.x + c.margins.left, c.window.y + c.margins.top, 440, c.card_height}));
  }
}

TEST_F(PlacementTest, TheShownWindowFollowsTheCardWhereTheShellSizesPanels) {
  struct Case {
    const char* name;
    bool follows;
    // The card starts 60 high, so the fitted window is 60 + 8 + 24 = 92 high, and 180 + 32 = 212
    // once the card has grown. The other one keeps the anchor's 300.
    Rect shown, after_growing;
    bool shaped;
  };
  const Case cases[] = {
      // Below the caret at 100, 595: the anchor at 100, 600, 300 high.
      {"fitted (a layer surface)", true, {84, 592, 472, 92}, {84, 592, 472, 212}, false},
      {"kept at its largest and shaped (X11)", false, {100, 600, 440, 300}, {100, 600, 440, 300}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.shell.set_panels_follow_content(c.follows);
    show_inline_preview_window(env.app, 100, 595, 578);
    env.shell.run_pending();
    auto window = env.shell.window(kInlinePreviewWindow);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->frame, c.shown);
    EXPECT_EQ(env.state.inline_session.panel.get_panel_config()["margin"]["left"], c.follows ? 16.0 : 0.0);
    // The page reports its card grown to 180 (the native handler of update_card_bounds).
    env.state.inline_session.panel.update_card_bounds(180);
    fit_inline_preview_to_card(env.app);
    env.shell.run_pending();
    window = env.shell.window(kInlinePreviewWindow);
    EXPECT_EQ(window->frame, c.after_growing);
    EXPECT_EQ(window->shape.has_value(), c.shaped);
    if (c.shaped) {
      // The shape is the 440 by 180 card drawn in by 4 on each side: 440 - 8 = 432 and 180 - 8 =
      // 172.
      EXPECT_EQ(*window->shape, (Rect{4, 4, 432, 172}));
    }
    // Lets the next case show a new window under its own shell setting.
    ASSERT_TRUE(env.shell.destroy_window(kInlinePreviewWindow));
  }
}

}  // namespace
}  // namespace velto
