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

WindowOptions inline_preview_options(Rect frame) {
  WindowOptions options =
      floating_card_options(kInlinePreviewWindow, "InlinePreview", frame.x, frame.y, frame.width, frame.height);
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
    WindowOptions options = inline_preview_options(Rect{0, 0, kPanelWidth, kPanelFallbackHeight});
    options.visible = false;
    if (auto created = shell.create_window(options); !created) return created;
    make_floating_panel(shell);
    return {};
  });
}

PanelMargins inline_preview_margins(const Shell& shell) {
  return shell.panels_follow_content() ? kCardShadowMargins : PanelMargins{};
}

void show_inline_preview_window(App& app, double caret_x, double caret_bottom_y, double caret_top_y,
                                std::optional<std::uint64_t> for_transformation) {
  PanelLayout& panel = app.inline_session.panel;
  const PanelPlacement placement =
      panel.compute_panel_anchor(app.desktop.screens(), caret_x, caret_bottom_y, caret_top_y, kPanelWidth,
                                 kPanelMinHeight, inline_preview_margins(app.shell));
  const Rect window = panel.get_window_rect();
  const double height = window.height > 0 ? window.height : kPanelFallbackHeight;
  // Until the page tells the card's height, the card counts as the least one.
  panel.update_card_screen_rect(kPanelMinHeight);
  const Rect fitted = panel.get_card_window_rect();
  const Rect frame = app.shell.panels_follow_content() && fitted.height > 0
                         ? fitted
                         : Rect{placement.x, placement.y, kPanelWidth, height};
  Shell& shell = app.shell;
  shell.run_on_main([&app, &shell, frame, for_transformation] {
    // An ending queues its hide after retiring the tag: a show that still
    // sees the tag current runs before that hide.
    if (for_transformation && !app.inline_session.is_current_transformation(*for_transformation)) return;
    if (shell.window_exists(kInlinePreviewWindow)) {
      // The page that is already there learns this placement's direction
      // before its window shows (a new page asks for it as it starts).
      app.events.emit(event::inline_panel_config, app.inline_session.panel.get_panel_config());
      (void)shell.set_window_frame(kInlinePreviewWindow, frame);
      (void)shell.show_window(kInlinePreviewWindow);
      make_floating_panel(shell);
      return;
    }
    if (auto created = shell.create_window(inline_preview_options(frame)); !created) {
      log_err("[InlinePreview] Failed to create window: " + created.error());
      return;
    }
    make_floating_panel(shell);
  });
  fit_inline_preview_to_card(app);
}

void fit_inline_preview_to_card(App& app) {
  const PanelLayout& panel = app.inline_session.panel;
  const Rect window = panel.get_window_rect();
  if (!(window.height > 0)) return;  // no anchor: the panel is going away
  Shell& shell = app.shell;
  if (shell.panels_follow_content()) {
    const Rect fitted = panel.get_card_window_rect();
    if (!(fitted.height > 0)) return;  // no card height yet
    shell.run_on_main([&shell, fitted] {
      if (shell.window_exists(kInlinePreviewWindow)) (void)shell.set_window_frame(kInlinePreviewWindow, fitted);
    });
    return;
  }
  // The page draws the card inside a transparent 4 px margin, with 12 px corners.
  constexpr double kMargin = 4;
  constexpr double kCornerRadius = 12;
  const Rect card = panel.get_preview_window_rect();
  const Rect shape{kMargin, card.y - window.y + kMargin, std::max(0.0, card.width - 2 * kMargin),
                   std::max(0.0, card.height - 2 * kMargin)};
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
