#pragma once
// Caret location and focused-element text through the accessibility
// interface, with the mouse position as the last resort.
#include <expected>
#include <string>

#include "base/accessible_text.hpp"
#include "base/screens.hpp"

namespace velto {

struct CaretPosition {
  double x = 0;
  double bottom_y = 0;  // bottom of the caret's line
  double top_y = 0;     // top of the caret's line
};

std::expected<Point, std::string> get_mouse_position(Screens& screens);

// The hint the panel is placed by where the caret's place is unknown: the
// pointer (or the desktop's stand-in for it, base/screens.hpp); where the
// desktop cannot tell that, the bottom centre of the usable area of its
// first screen; the layout's origin only where it tells no screen at all.
Point panel_hint_position(Screens& screens);

// The focused element's selected text, or else its whole value.
std::expected<std::string, std::string> get_focused_element_text(AccessibleText& text);

// Three tiers: the selection bounds, the focused element's frame, the mouse
// hint. Never fails; logs every decision.
CaretPosition get_cursor_screen_position_with_hint(AccessibleText& text, Screens& screens, double mouse_x,
                                                   double mouse_y);

}  // namespace velto
