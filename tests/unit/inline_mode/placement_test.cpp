#include <gtest/gtest.h>

#include "inline_mode/placement.hpp"
#include "inline_mode/state.hpp"
#include "platform/fake/fake_environment.hpp"

namespace velto {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

class PlacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.desktop.set_screens({Screen{{0, 0, 1440, 900}, {0, 25, 1440, 875}}});
  }
  FakeEnvironment env;
};

TEST_F(PlacementTest, SideHeightAndPosition) {
  struct Case {
    const char* name;
    double cx, cb, ct;
    double desired;
    bool below;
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
    const PanelPlacement got = env.state.inline_session.panel.compute_panel_anchor(env.desktop, c.cx, c.cb, c.ct, 440, c.desired);
    EXPECT_EQ(env.state.inline_session.panel.is_below(), c.below);
    EXPECT_DOUBLE_EQ(got.x, c.x);
    EXPECT_DOUBLE_EQ(got.y, c.y);
    EXPECT_DOUBLE_EQ(got.max_height, c.max_height);
    EXPECT_DOUBLE_EQ(env.state.inline_session.panel.get_window_rect().height, c.max_height);
  }
}

TEST_F(PlacementTest, LogsTheAnchor) {
  CaptureStdout();
  env.state.inline_session.panel.compute_panel_anchor(env.desktop, 100.4, 860, 843.3, 440, 60);
  EXPECT_EQ(GetCapturedStdout(), "[InlineMode] Panel anchor: dir=above, max_h=500, window_h=500, pos=(100, 338)\n");
}

TEST_F(PlacementTest, NoScreens) {
  env.desktop.set_screens({});
  const PanelPlacement got = env.state.inline_session.panel.compute_panel_anchor(env.desktop, 700, 300, 280, 440, 60);
  EXPECT_DOUBLE_EQ(got.x, 700);
  EXPECT_DOUBLE_EQ(got.y, 305);
  EXPECT_DOUBLE_EQ(got.max_height, 500);
  EXPECT_TRUE(env.state.inline_session.panel.is_below());
}

TEST_F(PlacementTest, CardRectangleFollowsTheCardHeight) {
  EXPECT_EQ(env.state.inline_session.panel.get_panel_config(), (Json{{"direction", "below"}, {"maxHeight", 500.0}, {"windowHeight", 0.0}}));
  env.state.inline_session.panel.update_card_screen_rect(60);  // no anchor: nothing
  EXPECT_FALSE(env.state.inline_session.panel.is_point_in_preview_window(0, 0));

  env.state.inline_session.panel.compute_panel_anchor(env.desktop, 100, 595, 578, 440, 60);  // below, window 300 high at y 600
  struct Case {
    double height;
    double expected_height;
  };
  for (const Case& c : {Case{120, 120}, Case{1000, 300}, Case{-5, 0}}) {
    const Json reply = env.state.inline_session.panel.update_card_bounds(c.height);
    EXPECT_EQ(reply, (Json{{"direction", "below"}, {"maxHeight", 300.0}}));
    const Rect card = env.state.inline_session.panel.get_preview_window_rect();
    EXPECT_DOUBLE_EQ(card.y, 600);
    EXPECT_DOUBLE_EQ(card.height, c.expected_height);
  }
  EXPECT_FALSE(env.state.inline_session.panel.is_point_in_preview_window(100, 600));  // no height: no point is on it

  env.state.inline_session.panel.compute_panel_anchor(env.desktop, 100, 860, 843, 440, 60);  // above, window 500 high at y 338
  env.state.inline_session.panel.update_card_bounds(120);
  EXPECT_DOUBLE_EQ(env.state.inline_session.panel.get_preview_window_rect().y, 338 + 380);
  EXPECT_TRUE(env.state.inline_session.panel.is_point_in_preview_window(540, 838));   // bottom-right corner, edges included
  EXPECT_FALSE(env.state.inline_session.panel.is_point_in_preview_window(541, 838));
  EXPECT_EQ(env.state.inline_session.panel.get_panel_config().dump(), R"({"direction":"above","maxHeight":500.0,"windowHeight":500.0})");
}

TEST_F(PlacementTest, SettingsSectionOpensOncePerTransformation) {
  ASSERT_TRUE(env.shell.create_window(WindowOptions{.label = "inline-preview"}));
  open_settings_section(env.app);  // IDLE: nothing
  EXPECT_TRUE(env.log.names().empty());

  env.state.inline_session.INLINE_STATE.store(2);
  env.state.inline_session.panel.compute_panel_anchor(env.desktop, 100, 700, 683, 440, 60);  // 195 below, 653 above
  EXPECT_TRUE(env.state.inline_session.panel.is_below());
  open_settings_section(env.app);
  open_settings_section(env.app);
  EXPECT_FALSE(env.state.inline_session.panel.is_below());  // 400 no longer fits below
  EXPECT_EQ(env.log.names(), (std::vector<std::string>{"inline-panel-config", "inline-settings-toggled"}));
  EXPECT_EQ(env.log.payloads("inline-panel-config")[0],
            (Json{{"direction", "above"}, {"maxHeight", 500.0}, {"windowHeight", 500.0}}));
  EXPECT_EQ(env.log.payloads("inline-settings-toggled")[0], Json(true));
  const auto window = env.shell.window("inline-preview");
  EXPECT_DOUBLE_EQ(window->frame.y, 178);
  EXPECT_DOUBLE_EQ(window->frame.height, 500);
}

}  // namespace
}  // namespace velto
