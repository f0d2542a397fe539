#include "desktop/window_utils.hpp"

#include "base/log_line.hpp"

namespace velto {
namespace {

constexpr Color kMainBackground{28.0 / 255.0, 28.0 / 255.0, 30.0 / 255.0, 1.0};

}  // namespace

WindowOptions main_window_options() {
  WindowOptions options;
  options.label = kMainWindow;
  options.title = "Settings";
  options.page = "index.html";
  options.width = 520;
  options.height = 610;
  options.visible = false;
  options.transparent_titlebar = true;
  return options;
}

void ensure_main_window(Shell& shell) {
  if (shell.window_exists(kMainWindow)) return;
  if (auto created = shell.create_window(main_window_options()); !created) {
    log_err("[Settings] Failed to create the main window: " + created.error());
    return;
  }
  (void)shell.set_background_color(kMainWindow, kMainBackground);
}

void show_main_window(Shell& shell) {
  ensure_main_window(shell);
  if (!shell.window_exists(kMainWindow)) return;
  (void)shell.show_window(kMainWindow);
  (void)shell.focus_window(kMainWindow);
}

std::optional<Rect> get_screen_visible_frame(Screens& screens, double x, double y) {
  const std::vector<Screen> all = screens.screens();
  if (all.empty()) return std::nullopt;
  for (const Screen& screen : all) {
    const Rect& f = screen.frame;
    if (f.x <= x && x <= f.x + f.width && f.y <= y && y <= f.y + f.height) {
      return screen.visible_frame;
    }
  }
  return all.front().visible_frame;
}

Rect to_bottom_left(const Rect& primary, const Rect& r) {
  return {r.x, primary.y + primary.height - r.y - r.height, r.width, r.height};
}

Rect to_top_left(const Rect& primary, const Rect& r) {
  // The flip is its own inverse.
  return to_bottom_left(primary, r);
}

}  // namespace velto
