#pragma once
// Screens of an X11 display in the program's terms: XRandR monitors (the
// primary first) as frames, each monitor intersected with the EWMH work area
// (_NET_WORKAREA) as its visible frame. Coordinates in points: pixels divided
// by the display's scale factor.
#include <optional>
#include <vector>

#include <X11/Xlib.h>

#include "desktop/desktop.hpp"

namespace velto::linux_shell {

// The visible frame of a monitor: its intersection with the work area; the
// whole monitor when there is no work area or they do not meet.
Rect visible_frame(const Rect& monitor, const std::optional<Rect>& work_area);

// Orders monitors primary first and turns them into screens.
std::vector<Screen> screens_from_monitors(std::vector<Rect> monitors, int primary_index,
                                          const std::optional<Rect>& work_area, double scale);

// Queries the display. Empty when XRandR is missing and the root window has no size.
std::vector<Screen> query_screens(Display* display, double scale = 1.0);

}  // namespace velto::linux_shell
