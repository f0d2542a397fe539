#pragma once
// The screens and the pointer.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.hpp"

namespace velto {

struct Screen {
  Rect frame;          // whole screen
  Rect visible_frame;  // without panels, docks and menu bars
};

class Screens {
 public:
  virtual ~Screens() = default;

  // Where the pointer is. Where the system never tells (Wayland tells a
  // program the pointer's place only over its own windows), a fixed place
  // instead: the bottom centre of the usable area of the screen that holds
  // the focused window (else of the first screen). The placement uses this
  // point when the text's own place is unknown, and puts the panel above it
  // when there is no room below.
  virtual std::expected<Point, std::string> mouse_location() = 0;
  // False where mouse_location is that fixed place rather than the pointer:
  // a caret far from it then says nothing about the caret.
  virtual bool pointer_is_known() { return true; }
  // Screens in the system's order; the first is the primary screen.
  virtual std::vector<Screen> screens() = 0;
};

// The stand-in for the pointer where the desktop never tells its place: the
// bottom centre of the usable area of the screen that holds the middle of
// `window` (the focused window, where the desktop tells where it is), else of
// the first screen; on its last row of pixels, so the point is on that screen
// and no other. nullopt without screens.
// Inline: the IPC clients that answer with it build without the core.
inline std::optional<Point> bottom_centre_of_screen(const std::vector<Screen>& screens,
                                                    const std::optional<Rect>& window) {
  if (screens.empty()) return std::nullopt;
  const Screen* screen = &screens.front();
  if (window) {
    const double x = window->x + window->width / 2.0, y = window->y + window->height / 2.0;
    for (const Screen& candidate : screens) {
      const Rect& r = candidate.frame;
      if (r.x <= x && x < r.x + r.width && r.y <= y && y < r.y + r.height) {
        screen = &candidate;
        break;
      }
    }
  }
  const Rect& area = screen->visible_frame;
  return Point{area.x + area.width / 2.0, area.y + area.height - 1};
}

}  // namespace velto
