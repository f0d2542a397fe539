#include "inline_mode/panel_window.hpp"

#include <algorithm>

#include "base/app.hpp"
#include "base/log_line.hpp"
#include "desktop/window_utils.hpp"
#include "inline_mode/placement.hpp"
#include "inline_mode/state.hpp"

namespace velto {

WindowOptions floating_card_options(const char* label, const char* title, double x, double y, double width,
                            double height) {
  WindowOptions options;
  options.label = label;
  options.title = title;
  options.width = width;
  options.height = height;
  options.position = Point{x, y};
  options.resizable = false;
  options.visible = true;
  options.decorations = false;
  options.transparent = true;
  options.always_on_top = true;
  options.shadow = false;
  return options;
}

WindowOptions inline_preview_options(double x, double y, double height) {
  WindowOptions options = floating_card_options(kInlinePreviewWindow, "InlinePreview", x, y, kPanelWidth, height);
  options.accept_first_mouse = true;
  return options;
}

void show_inline_preview_window(App& app, double caret_x, double caret_bottom_y, double caret_top_y) {
  const PanelPlacement placement =
      app.inline_session.panel.compute_panel_anchor(app.desktop, caret_x, caret_bottom_y, caret_top_y, kPanelWidth, kPanelMinHeight);
  const Rect window = app.inline_session.panel.get_window_rect();
  const double height = window.height > 0 ? window.height : kPanelFallbackHeight;
  app.inline_session.panel.update_card_screen_rect(kPanelMinHeight);
  const double x = placement.x;
  const double y = placement.y;
  Shell& shell = app.shell;
  ensure_main_thread(shell, [&shell, x, y, height] {
    if (shell.window_exists(kInlinePreviewWindow)) {
      (void)shell.set_window_frame(kInlinePreviewWindow, Rect{x, y, kPanelWidth, height});
      (void)shell.show_window(kInlinePreviewWindow);
      (void)shell.make_non_activating(kInlinePreviewWindow);
      (void)shell.set_click_through(kInlinePreviewWindow, true);
      return;
    }
    if (auto created = shell.create_window(inline_preview_options(x, y, height)); !created) {
      log_err("[InlinePreview] Failed to create window: " + created.error());
      return;
    }
    (void)shell.make_non_activating(kInlinePreviewWindow);
    (void)shell.set_click_through(kInlinePreviewWindow, true);
  });
  shape_inline_preview_to_card(app);
}

void shape_inline_preview_to_card(App& app) {
  const Rect window = app.inline_session.panel.get_window_rect();
  if (!(window.height > 0)) return;  // no anchor: the panel is going away
  // The page draws the card inside a transparent 4 px margin, with 12 px corners.
  constexpr double kMargin = 4;
  constexpr double kCornerRadius = 12;
  const Rect card = app.inline_session.panel.get_preview_window_rect();
  const Rect shape{kMargin, card.y - window.y + kMargin, std::max(0.0, card.width - 2 * kMargin),
                   std::max(0.0, card.height - 2 * kMargin)};
  Shell& shell = app.shell;
  ensure_main_thread(shell, [&shell, shape] {
    if (shell.window_exists(kInlinePreviewWindow))
      (void)shell.set_window_shape(kInlinePreviewWindow, shape, kCornerRadius);
  });
}

void hide_inline_preview_window(App& app) {
  Shell& shell = app.shell;
  ensure_main_thread(shell, [&shell] {
    if (!shell.window_exists(kInlinePreviewWindow)) return;
    (void)shell.hide_window(kInlinePreviewWindow);
    (void)shell.destroy_window(kInlinePreviewWindow);
  });
}

}  // namespace velto
