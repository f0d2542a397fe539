#include "inline_mode/panel_window.hpp"

#include <algorithm>

#include "base/app.hpp"
#include "base/log_line.hpp"
#include "inline_mode/placement.hpp"
#include "inline_mode/state.hpp"
#include "velto/names.hpp"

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
  options.page = kInlinePreviewPage;
  options.accept_first_mouse = true;
  return options;
}

namespace {

// A floating panel above the other windows that never takes the focus and
// lets clicks through until the card's rectangle says otherwise.
void make_floating_panel(Shell& shell) {
  (void)shell.make_non_activating(kInlinePreviewWindow);
  (void)shell.set_click_through(kInlinePreviewWindow, true);
}

}  // namespace

std::expected<void, std::string> create_warm_inline_preview_window(App& app) {
  Shell& shell = app.shell;
  return shell.run_on_main_and_wait([&shell]() -> std::expected<void, std::string> {
    if (shell.window_exists(kInlinePreviewWindow)) return {};
    WindowOptions options = inline_preview_options(0, 0, kPanelFallbackHeight);
    options.visible = false;
    if (auto created = shell.create_window(options); !created) return created;
    make_floating_panel(shell);
    return {};
  });
}

void show_inline_preview_window(App& app, double caret_x, double caret_bottom_y, double caret_top_y,
                                std::optional<std::uint64_t> for_transformation) {
  const PanelPlacement placement =
      app.inline_session.panel.compute_panel_anchor(app.desktop, caret_x, caret_bottom_y, caret_top_y, kPanelWidth, kPanelMinHeight);
  const Rect window = app.inline_session.panel.get_window_rect();
  const double height = window.height > 0 ? window.height : kPanelFallbackHeight;
  app.inline_session.panel.update_card_screen_rect(kPanelMinHeight);
  const double x = placement.x;
  const double y = placement.y;
  Shell& shell = app.shell;
  shell.run_on_main([&app, &shell, x, y, height, for_transformation] {
    // An ending queues its hide after retiring the tag: a show that still
    // sees the tag current runs before that hide.
    if (for_transformation && !app.inline_session.is_current_transformation(*for_transformation)) return;
    if (shell.window_exists(kInlinePreviewWindow)) {
      // The page that is already there learns this placement's direction
      // before its window shows (a new page asks for it as it starts).
      app.events.emit(event::inline_panel_config, app.inline_session.panel.get_panel_config());
      (void)shell.set_window_frame(kInlinePreviewWindow, Rect{x, y, kPanelWidth, height});
      (void)shell.show_window(kInlinePreviewWindow);
      make_floating_panel(shell);
      return;
    }
    if (auto created = shell.create_window(inline_preview_options(x, y, height)); !created) {
      log_err("[InlinePreview] Failed to create window: " + created.error());
      return;
    }
    make_floating_panel(shell);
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
  shell.run_on_main([&shell, shape] {
    if (shell.window_exists(kInlinePreviewWindow))
      (void)shell.set_window_shape(kInlinePreviewWindow, shape, kCornerRadius);
  });
}

void hide_inline_preview_window(App& app) {
  Shell& shell = app.shell;
  // Hidden, not destroyed: the next trigger shows the same, loaded page. The
  // page starts afresh each time it is hidden.
  shell.run_on_main([&shell] {
    if (shell.window_exists(kInlinePreviewWindow)) (void)shell.hide_window(kInlinePreviewWindow);
  });
}

}  // namespace velto
