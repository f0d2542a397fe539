// A text range's rectangle read against its element's frame: the answers of
// toolkits that give their characters relative to the element itself
// (Konsole's terminal) are moved onto it; every other answer stays.
#include <gtest/gtest.h>

#include "platform/linux/atspi/text.hpp"

namespace velto::atspi {
namespace {

TEST(RangeInElementFrame, OnlyARangeOffItsElementThatFitsOnceMovedIsMoved) {
  // Konsole on Wayland: the terminal 50 points below its window's corner
  // (menus, toolbar), its characters from the terminal's own corner.
  const Rect terminal{0, 50, 793, 472};
  struct Case {
    const char* name;
    Rect element;
    Rect range;
    Rect expected;
  };
  const Case cases[] = {
      {"on the element: as it is", terminal, {84, 60, 7, 15}, {84, 60, 7, 15}},
      {"relative to the element: moved onto it", terminal, {84, 0, 7, 15}, {84, 50, 7, 15}},
      {"on X11, screen coordinates: moved by the element's place",
       {243, 174, 793, 472},
       {84, 0, 7, 15},
       {327, 174, 7, 15}},
      {"off the element even when moved: as it is", terminal, {900, 600, 7, 15}, {900, 600, 7, 15}},
      {"an empty caret on the element's edge: as it is", terminal, {793, 522, 0, 0}, {793, 522, 0, 0}},
      {"an element without a frame: as it is", {0, 0, 0, 0}, {84, 0, 7, 15}, {84, 0, 7, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(range_in_element_frame(c.range, c.element), c.expected);
  }
}

}  // namespace
}  // namespace velto::atspi
