/*
 * Checks how the desktop code finds a place for the panel, against a fake desktop whose
 * accessibility answers are set case by case. The caret lookup works through three tiers: the
 * caret's rectangle, then the focused element's frame, then the mouse hint. A tier that fails or
 * gives an unusable place hands over to the next. The log is compared along with the result, since
 * it tells which tier answered and why the earlier ones did not. The remaining tests cover the
 * focused element's text, the pointer and its fallback, the choice of screen and the flip between
 * top-left and bottom-left coordinates.
 */
#include <gtest/gtest.h>

#include "desktop/cursor_position.hpp"
#include "desktop/window_utils.hpp"
#include "platform/fake/fake_environment.hpp"

namespace velto {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using Answers = FakeDesktop::FakeApp::AxAnswers;

class CursorPositionTest : public ::testing::Test {
 protected:
  // The expected numbers rest on this frame: it spans x 200 to 600 and y 300 to 324, so an answer
  // from tier 2 is x 200, bottom 324, top 300. Caret and anchor are equal, so nothing is selected.
  void SetUp() override {
    FakeDesktop::FakeApp editor;
    editor.identity = {"editor", "Editor"};
    editor.text = "hello world";
    editor.caret = editor.anchor = 9;
    editor.frame = Rect{200, 300, 400, 24};
    env.desktop.add_app(editor);
  }
  // Replaces the whole set of answers, so nothing carries over from an earlier case of a loop.
  // What a case leaves unset is answered from the app's own text and frame.
  void answer(const Answers& answers) {
    env.desktop.update_app("editor", [&](FakeDesktop::FakeApp& app) { app.ax = answers; });
  }
  FakeEnvironment env;
};

// A caret's bottom is its rectangle's y plus height, 400 + 17 = 417, and the distance to the mouse
// is measured from that point. From (250, 417) to (850, 417) is 600, so the caret is dropped,
// after its position has already been logged. The rectangle with no size at (250, 400) lies below
// the element, which ends at y 324, so tier 2 answers instead.
TEST_F(CursorPositionTest, ThreeTiers) {
  struct Case {
    const char* name;
    Answers answers;
    Point mouse;
    CaretPosition expected;
    std::string log;
  };
  const Rect caret{250, 400, 0, 17};
  // Tier 2 turns down an element taller than 350, and one near the screen's top-left corner such
  // as (10, 40). Tier 3 takes the mouse as the bottom and puts the top 20 above it, so y 2 gives
  // -18, not clamped to the screen. The log rounds, the result does not: (5.4, 7.6) is printed as
  // (5, 8). An answer of another kind is logged by the type that could not be extracted, an
  // AxError by its number, even when that is 0.
  const std::vector<Case> cases = {
      {"caret near the mouse",
       {.bounds = caret},
       {260, 420},
       {250, 417, 400},
       "[CursorPosition] Caret position: bottom=(250, 417), top_y=400, rect: (250, 400, 0x17)\n"},
      {"caret 600 points from the mouse: the element frame",
       {.bounds = caret},
       {850, 417},
       {200, 324, 300},
       "[CursorPosition] Caret position: bottom=(250, 417), top_y=400, rect: (250, 400, 0x17)\n"
       "[CursorPosition] Tier 1 AXBoundsForRange (250, 417) is 600px from mouse \u2014 skipping\n"
       "[CursorPosition] Tier 2 focused element frame (200, 300, 400x24)\n"},
      {"degenerate caret",
       {.bounds = Rect{250, 400, 0, 0}},
       {260, 420},
       {200, 324, 300},
       "[CursorPosition] Tier 1 AXBoundsForRange failed: Degenerate caret rect (250, 400, 0x0)\n"
       "[CursorPosition] Tier 2 focused element frame (200, 300, 400x24)\n"},
      {"bounds of another kind, element too tall",
       {.bounds = std::unexpected(AxError::of_other_kind()), .size = Size{400, 400}},
       {260, 420},
       {260, 420, 400},
       "[CursorPosition] Tier 1 AXBoundsForRange failed: Failed to extract CGRect from AXValue\n"
       "[CursorPosition] Tier 2 focused element frame (200, 300, 400x400)\n"
       "[CursorPosition] Tier 2 element too tall (400px > 350px) \u2014 skipping to mouse hint\n"
       "[CursorPosition] Tier 3 using mouse hint (260, 420)\n"},
      {"element in the top-left corner",
       {.selected_range = std::unexpected(AxError{AxError::kNoValue}), .position = Point{10, 40}},
       {260, 420},
       {260, 420, 400},
       "[CursorPosition] Tier 1 AXBoundsForRange failed: Failed to get selected text range (AXError: -25212)\n"
       "[CursorPosition] Tier 2 focused element frame (10, 40, 400x24)\n"
       "[CursorPosition] Tier 2 would place panel at screen corner \u2014 skipping\n"
       "[CursorPosition] Tier 3 using mouse hint (260, 420)\n"},
      {"no range without an error code, a position of another kind",
       {.selected_range = std::unexpected(AxError{0}), .position = std::unexpected(AxError::of_other_kind())},
       {5.4, 7.6},
       {5.4, 7.6, 7.6 - 20},
       "[CursorPosition] Tier 1 AXBoundsForRange failed: Failed to get selected text range (AXError: 0)\n"
       "[CursorPosition] Tier 2 focused element frame failed: Failed to extract CGPoint from AXPosition\n"
       "[CursorPosition] Tier 3 using mouse hint (5, 8)\n"},
      {"size of another kind",
       {.bounds = std::unexpected(AxError{AxError::kAttributeUnsupported}),
        .size = std::unexpected(AxError::of_other_kind())},
       {1, 2},
       {1, 2, -18},
       "[CursorPosition] Tier 1 AXBoundsForRange failed: Failed to get bounds for range (AXError: -25205)\n"
       "[CursorPosition] Tier 2 focused element frame failed: Failed to extract CGSize from AXSize\n"
       "[CursorPosition] Tier 3 using mouse hint (1, 2)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.answers);
    // The capture wraps the one call, and gtest allows a single stdout capture at a time. The text
    // is compared whole, so an extra line fails the case just as a missing one does.
    CaptureStdout();
    const CaretPosition got =
        get_cursor_screen_position_with_hint(env.desktop.accessible_text, env.desktop.screens, c.mouse.x, c.mouse.y);
    EXPECT_EQ(GetCapturedStdout(), c.log);
    EXPECT_DOUBLE_EQ(got.x, c.expected.x);
    EXPECT_DOUBLE_EQ(got.bottom_y, c.expected.bottom_y);
    EXPECT_DOUBLE_EQ(got.top_y, c.expected.top_y);
  }
}

// A caret rectangle with no height (no size at all, or a width alone) still
// places the panel at the caret's line, its height from the element's text.
// The element: "hello world" at 200, 300 (400 x 24), 7 x 17 per character.
TEST_F(CursorPositionTest, ACaretRectWithoutAHeightStillPlacesThePanel) {
  struct Case {
    const char* name;
    std::string text;
    // At 0 no character comes before the caret, so the rectangle's own place is used, provided it
    // lies on the element: (203, 302) with a 17 high line ends at 319. A rectangle at (0, 0) is
    // off the element and leaves the answer to tier 2.
    std::size_t caret;
    // With caret_bounds only the caret's rectangle is replaced, and the characters still tell
    // their extents, which lend the missing height. With bounds the characters give no height
    // either, so the line counts as 20 high: 305 + 20 = 325.
    Answers answers;
    CaretPosition expected;
    std::string log;
  };
  const std::string kNoHeight = "[CursorPosition] Caret rect ";
  // Mid-text, the place comes from the character before the caret. For caret 11 that is index 10,
  // at x 200 + 10 * 7 = 270, so the caret stands at its right edge, 277, with its bottom at 300 +
  // 17 = 317. For caret 4 it is index 3, at 221, which gives 228. After a line break the caret
  // moves one line down, to top 317 and bottom 334, and keeps the rectangle's x.
  const std::vector<Case> cases = {
      {"no size at the element's corner after the last character (Qt)",
       "hello world",
       11,
       {.caret_bounds = Rect{200, 300, 0, 0}},
       {277, 317, 300},
       kNoHeight + "(200, 300, 0x0) has no height: after the character at (270, 300, 7x17)\n"
                   "[CursorPosition] Caret position: bottom=(277, 317), top_y=300, rect: (277, 300, 0x17)\n"},
      {"a width without a height, mid-line",
       "hello world",
       4,
       {.caret_bounds = Rect{228, 300, 7, 0}},
       {228, 317, 300},
       kNoHeight + "(228, 300, 7x0) has no height: after the character at (221, 300, 7x17)\n"
                   "[CursorPosition] Caret position: bottom=(228, 317), top_y=300, rect: (228, 300, 0x17)\n"},
      {"no size after a line break: the next line, at the rect's place",
       "hello\n",
       6,
       {.caret_bounds = Rect{200, 300, 0, 0}},
       {200, 334, 317},
       kNoHeight + "(200, 300, 0x0) has no height: the line after the line break at (235, 300, 7x17)\n"
                   "[CursorPosition] Caret position: bottom=(200, 334), top_y=317, rect: (200, 317, 0x17)\n"},
      {"no size at the start of the text: the first character's height",
       "hello world",
       0,
       {.caret_bounds = Rect{203, 302, 0, 0}},
       {203, 319, 302},
       kNoHeight + "(203, 302, 0x0) has no height: its place on the element, the line 17 high\n"
                   "[CursorPosition] Caret position: bottom=(203, 319), top_y=302, rect: (203, 302, 0x17)\n"},
      {"no text extents anywhere: a line of the default height",
       "hello world",
       0,
       {.bounds = Rect{210, 305, 0, 0}},
       {210, 325, 305},
       kNoHeight + "(210, 305, 0x0) has no height: its place on the element, the line 20 high\n"
                   "[CursorPosition] Caret position: bottom=(210, 325), top_y=305, rect: (210, 305, 0x20)\n"},
      {"no size off the element (an empty rect at the screen's corner): the element frame",
       "hello world",
       0,
       {.bounds = Rect{0, 0, 0, 0}},
       {200, 324, 300},
       "[CursorPosition] Tier 1 AXBoundsForRange failed: Degenerate caret rect (0, 0, 0x0)\n"
       "[CursorPosition] Tier 2 focused element frame (200, 300, 400x24)\n"},
      {"a rect that is no number: the element frame",
       "hello world",
       3,
       {.caret_bounds = Rect{std::nan(""), 300, 0, 17}},
       {200, 324, 300},
       "[CursorPosition] Tier 1 AXBoundsForRange failed: Degenerate caret rect (NaN, 300, 0x17)\n"
       "[CursorPosition] Tier 2 focused element frame (200, 300, 400x24)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Text and caret change together because the caret is an index into the text: 6 is the end of
    // "hello\n" but the middle of "hello world". The anchor moves along, so no case has a
    // selection.
    env.desktop.update_app("editor", [&](FakeDesktop::FakeApp& app) {
      app.text = c.text;
      app.caret = app.anchor = c.caret;
      app.ax = c.answers;
    });
    CaptureStdout();
    // The mouse stays close to the element so that the distance rule decides none of these cases:
    // the farthest accepted caret, with its bottom at (200, 334), is about 62 away.
    const CaretPosition got =
        get_cursor_screen_position_with_hint(env.desktop.accessible_text, env.desktop.screens, 260, 320);
    EXPECT_EQ(GetCapturedStdout(), c.log);
    EXPECT_DOUBLE_EQ(got.x, c.expected.x);
    EXPECT_DOUBLE_EQ(got.bottom_y, c.expected.bottom_y);
    EXPECT_DOUBLE_EQ(got.top_y, c.expected.top_y);
  }
}

// Where the pointer's place is not known (Wayland: the mouse location is a
// fixed place at the bottom of the screen), the caret is taken wherever it is.
TEST_F(CursorPositionTest, ACaretFarFromAStandInPointerIsKept) {
  answer({.bounds = Rect{250, 400, 0, 17}});
  // This is what keeps the caret: from (960, 1079) to (250, 417) is about 971, more than the 600
  // refused in ThreeTiers.
  env.desktop.screens.set_pointer_known(false);
  CaptureStdout();
  const CaretPosition got =
      get_cursor_screen_position_with_hint(env.desktop.accessible_text, env.desktop.screens, 960, 1079);
  EXPECT_EQ(GetCapturedStdout(),
            "[CursorPosition] Caret position: bottom=(250, 417), top_y=400, rect: (250, 400, 0x17)\n");
  EXPECT_DOUBLE_EQ(got.x, 250);
  EXPECT_DOUBLE_EQ(got.bottom_y, 417);
  EXPECT_DOUBLE_EQ(got.top_y, 400);
}

// Tiers 1 and 2 both start from the focused element, so one failing answer rules out both and is
// logged twice. The mouse hint is left, with its top at 500 - 20 = 480.
TEST_F(CursorPositionTest, AnApplicationThatAnswersNothing) {
  env.desktop.update_app(
      "editor", [](FakeDesktop::FakeApp& app) { app.focused_element_error = AxError{AxError::kCannotComplete}; });
  CaptureStdout();
  const CaretPosition got =
      get_cursor_screen_position_with_hint(env.desktop.accessible_text, env.desktop.screens, 300, 500);
  EXPECT_EQ(GetCapturedStdout(),
            "[CursorPosition] Tier 1 AXBoundsForRange failed: Failed to get focused element (AXError: -25204)\n"
            "[CursorPosition] Tier 2 focused element frame failed: Failed to get focused element (AXError: -25204)\n"
            "[CursorPosition] Tier 3 using mouse hint (300, 500)\n");
  EXPECT_DOUBLE_EQ(got.top_y, 480);
}

// The selected text comes first; the element's value is asked for when the selection is empty or
// not text. The logged length is in bytes: the accented letter takes two in UTF-8, so five
// characters count as 6. A failure logs nothing and is told by its message alone.
TEST_F(CursorPositionTest, FocusedElementText) {
  struct Case {
    const char* name;
    Answers answers;
    std::expected<std::string, std::string> expected;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"selected text, length in bytes",
       {.selected_text = std::string("caf\u00e9s")},
       std::string("caf\u00e9s"),
       "[CursorPosition] AXSelectedText returned 6 chars\n"},
      {"no selection: the value", {}, std::string("hello world"), "[CursorPosition] AXValue returned 11 chars\n"},
      {"a check box's number",
       {.text_value = std::unexpected(AxError::of_other_kind())},
       std::unexpected(std::string("AXValue returned empty or non-string value")),
       ""},
      {"an empty value",
       {.text_value = std::string()},
       std::unexpected(std::string("AXValue returned empty or non-string value")),
       ""},
      {"selected text of another kind, no value",
       {.selected_text = std::unexpected(AxError::of_other_kind()),
        .text_value = std::unexpected(AxError{AxError::kNoValue})},
       std::unexpected(std::string("Failed to get AXValue (AXError: -25212)")),
       ""},
      {"no value without an error code",
       {.text_value = std::unexpected(AxError{0})},
       std::unexpected(std::string("Failed to get AXValue (AXError: 0)")),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answers answers = c.answers;
    // An empty selection is what sends the lookup on to the value, so the cases that set none get
    // one here.
    if (!answers.selected_text) answers.selected_text = std::string();  // nothing selected
    answer(answers);
    CaptureStdout();
    EXPECT_EQ(get_focused_element_text(env.desktop.accessible_text), c.expected);
    EXPECT_EQ(GetCapturedStdout(), c.log);
  }
  // With no application in front there is no focused element, and the code is the same -25204 as
  // for an application that cannot answer.
  env.desktop.set_frontmost("");
  EXPECT_EQ(get_focused_element_text(env.desktop.accessible_text).error(),
            "Failed to get focused element (AXError: -25204)");
}

TEST_F(CursorPositionTest, MousePosition) {
  // Both coordinates are rounded to the nearest whole number in the log: 12.4 to 12, 99.5 to 100.
  env.desktop.screens.set_mouse(Point{12.4, 99.5});
  CaptureStdout();
  ASSERT_TRUE(get_mouse_position(env.desktop.screens));
  EXPECT_EQ(GetCapturedStdout(), "[CursorPosition] Mouse fallback position: (12, 100)\n");
  env.desktop.screens.set_mouse(std::unexpected(std::string("no pointer")));
  EXPECT_EQ(get_mouse_position(env.desktop.screens).error(), "Failed to read mouse position: no pointer");
}

// The panel's hint where the caret's place is unknown: never a fixed point
// while the desktop tells a screen.
TEST_F(CursorPositionTest, PanelHintFallsToTheFirstScreensBottomCentre) {
  struct Case {
    const char* name;
    std::expected<Point, std::string> mouse;
    std::vector<Screen> screens;
    Point hint;
  };
  // The first rectangle is the full screen, the second its usable area. The laptop's usable area
  // ends at y 42 + 822 = 864, so its bottom centre is x 1536 / 2 = 768 and y 863, one point inside
  // the edge.
  const Screen laptop{{0, 0, 1536, 864}, {0, 42, 1536, 822}};
  const Screen side{{1536, 0, 1080, 1920}, {1536, 0, 1080, 1884}};
  const Case cases[] = {
      {"the pointer", Point{700, 300}, {laptop, side}, Point{700, 300}},
      {"no pointer: the first screen's usable area",
       std::unexpected(std::string("the compositor tells no output")),
       {laptop, side},
       Point{768, 863}},
      {"no pointer, no screen: the origin", std::unexpected(std::string("no display")), {}, Point{0, 0}},
  };
  for (const Case& c : cases) {
    env.desktop.screens.set_mouse(c.mouse);
    env.desktop.screens.set_screens(c.screens);
    // Both streams are captured only to keep the fallbacks' messages out of the test output; their
    // text is not checked.
    CaptureStdout();
    testing::internal::CaptureStderr();
    const Point hint = panel_hint_position(env.desktop.screens);
    (void)GetCapturedStdout();
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(hint.x, c.hint.x) << c.name;
    EXPECT_EQ(hint.y, c.hint.y) << c.name;
  }
}

// The left edge of a usable area, 0 or 1440, is enough to tell which screen was picked. A screen's
// far edge counts as inside it, so x 1440 lies on both and the order of the list decides.
TEST(ScreenVisibleFrameTest, PicksTheScreenHoldingThePoint) {
  ManualClock clock;
  FakeDesktop desktop(clock);
  const Screen left{{0, 0, 1440, 900}, {0, 25, 1440, 875}};
  const Screen right{{1440, 0, 1920, 1200}, {1440, 0, 1920, 1150}};
  desktop.screens.set_screens({left, right});
  struct Case {
    Point point;
    double expected_x;
  };
  const Case cases[] = {
      {{100, 100}, 0},       // inside the first
      {{1440, 300}, 0},      // on the shared edge: the first in order
      {{1500, 1100}, 1440},  // only on the second
      {{100, 1000}, 0},      // on no screen: the first
  };
  for (const Case& c : cases) {
    auto frame = get_screen_visible_frame(desktop.screens, c.point.x, c.point.y);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->x, c.expected_x) << c.point.x << "," << c.point.y;
  }
  // The usable area starts at y 25 and the full screen at 0, so this shows which of the two is
  // returned.
  EXPECT_EQ(get_screen_visible_frame(desktop.screens, 100, 100)->y, 25);
  // Without screens there is no first one to fall back on, so the result is empty.
  desktop.screens.set_screens({});
  EXPECT_FALSE(get_screen_visible_frame(desktop.screens, 0, 0));
}

// The flip measures from the primary screen's height to the rectangle's far edge: 900 - (50 + 200)
// = 650, and back again 900 - (650 + 200) = 50. The rectangle's own height has to go in, because y
// names its top edge in one system and its bottom edge in the other.
TEST(CoordinatesTest, FlipsAgainstThePrimaryScreen) {
  const Rect primary{0, 0, 1440, 900};
  const Rect flipped = to_bottom_left(primary, Rect{100, 50, 440, 200});
  EXPECT_EQ(flipped.y, 650);
  EXPECT_EQ(to_top_left(primary, flipped).y, 50);
}

}  // namespace
}  // namespace velto
