#pragma once
// The screens of any Wayland compositor, from its outputs (wl_output, and
// xdg-output for their places and sizes in the layout's logical
// coordinates), on a connection of this process's own made for each
// question, so they are never stale. The desktops take them where the
// compositor tells no more (no sway IPC, KWin's scripting not answering):
// the panel then opens at the bottom centre of a real screen, not at a fixed
// place. Wayland tells no work area: each screen's visible frame is all of it.
//
// A Wayland client is never told where the pointer is, nor here where the
// window in front is: mouse_location answers the bottom centre of the screen
// at the layout's origin (the first).
#include <chrono>
#include <string>
#include <vector>

#include "base/screens.hpp"

namespace velto::wl {

class OutputScreens final : public velto::Screens {
 public:
  // display_name: the compositor's socket (empty: $WAYLAND_DISPLAY).
  explicit OutputScreens(std::string display_name, std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

  std::expected<velto::Point, std::string> mouse_location() override;
  bool pointer_is_known() override { return false; }
  // The outputs, the one at the layout's origin first (the program's
  // coordinates start at the primary screen's corner).
  std::vector<velto::Screen> screens() override;

 private:
  std::string display_name_;
  std::chrono::milliseconds timeout_;
};

}  // namespace velto::wl
