#pragma once
// Windows, pointer and screens of an X11 display: the EWMH active window as
// the frontmost application, its activation, the pointer position, and the
// XRandR monitors with their work areas. One connection serves both
// capabilities.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/screens.hpp"
#include "base/windows.hpp"
#include "platform/linux/x11/display.hpp"

namespace velto::x11 {

class WindowSystem final : public Windows, public Screens {
 public:
  // own_wm_class: the WM_CLASS class of this program's windows, never
  // recorded. window_scale: the toolkit's window scale; the server counts
  // device pixels, and the pointer and screens are reported in points of
  // this scale.
  WindowSystem(std::string display_name, std::string own_wm_class, std::chrono::milliseconds activation_bound,
               int window_scale = 1);
  std::optional<AppIdentity> frontmost_app() override;
  void activate_app(const AppIdentity& app) override;
  // The WM_CLASS classes of the EWMH client list (_NET_CLIENT_LIST).
  std::vector<std::string> open_app_ids() override;
  // Whether a window (a selection owner, say) belongs to the application of
  // the active window: it is that window or inside it, or its process is the
  // same (toolkits own selections through hidden windows of their own).
  bool belongs_to_active_app(unsigned long window);
  std::expected<Point, std::string> mouse_location() override;
  std::vector<Screen> screens() override;
  bool connected();

 private:
  Display* connection();  // with mutex_ held
  std::optional<unsigned long> active_window();
  std::optional<std::string> wm_class_of(unsigned long window);  // with mutex_ held
  bool is_own_window(unsigned long window, const std::string& wm_class);
  std::string display_name_;
  std::string own_wm_class_;
  std::chrono::milliseconds activation_bound_;
  double scale_;
  std::mutex mutex_;
  DisplayPtr display_;
};

// The visible part of a monitor: its intersection with the work area (the
// frame itself when they do not meet).
Rect visible_frame(const Rect& monitor, const std::optional<Rect>& workarea);

}  // namespace velto::x11
