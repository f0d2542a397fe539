#pragma once
// The screens and the pointer.
#include <expected>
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

}  // namespace velto
