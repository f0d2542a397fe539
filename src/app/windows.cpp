#include "app/windows.hpp"

#include <algorithm>

#include "app/app.hpp"
#include "desktop/focus.hpp"
#include "desktop/log_line.hpp"
#include "desktop/window_utils.hpp"
#include "inline_mode/placement.hpp"
#include "keyboard_triggers/key_listener.hpp"
#include "keyboard_triggers/local_key_monitor.hpp"

namespace velto {
namespace {

constexpr double kPreviewCardWidth = 440;
constexpr double kPreviewCardHeight = 200;

WindowOptions floating_card(const char* label, const char* title, double x, double y, double width,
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

}  // namespace

WindowOptions onboarding_window_options() {
  WindowOptions options;
  options.label = kOnboardingWindow;
  options.title = "Setup Velto";
  options.width = 900;
  options.height = 640;
  options.position = std::nullopt;  // centred
  options.resizable = false;
  options.visible = true;
  options.decorations = true;
  options.transparent_titlebar = true;
  return options;
}

WindowOptions onboarding_preview_options(double x, double y) {
  return floating_card(kOnboardingPreviewWindow, "Preview", x, y, kPreviewCardWidth, kPreviewCardHeight);
}

WindowOptions inline_preview_options(double x, double y, double height) {
  WindowOptions options = floating_card(kInlinePreviewWindow, "InlinePreview", x, y, kPanelWidth, height);
  options.accept_first_mouse = true;
  return options;
}

void show_main_window(Shell& shell) {
  if (!shell.window_exists(kMainWindow)) return;
  (void)shell.show_window(kMainWindow);
  (void)shell.focus_window(kMainWindow);
}

std::expected<Json, std::string> show_settings_window(App& app) {
  if (!app.shell.window_exists(kMainWindow)) return Json(nullptr);
  if (auto shown = app.shell.show_window(kMainWindow); !shown) return std::unexpected(shown.error());
  if (auto focused = app.shell.focus_window(kMainWindow); !focused) return std::unexpected(focused.error());
  return Json(nullptr);
}

std::expected<Json, std::string> show_magic_bar(App& app, const std::string& window_label) {
  suspend_listener();
  store_focused_app(app.desktop);
  if (auto shown = app.shell.show_window(window_label); !shown) return std::unexpected(shown.error());
  if (auto focused = app.shell.focus_window(window_label); !focused) return std::unexpected(focused.error());
  return Json(nullptr);
}

std::expected<Json, std::string> hide_magic_bar(App& app, const std::string& window_label) {
  if (auto hidden = app.shell.hide_window(window_label); !hidden) return std::unexpected(hidden.error());
  restore_focused_app(app.desktop);
  resume_listener();
  return Json(nullptr);
}

void create_onboarding_window(App& app) {
  Shell& shell = app.shell;
  ensure_main_thread(shell, [&shell] {
    if (auto created = shell.create_window(onboarding_window_options()); !created) {
      log_err("[Onboarding] Failed to create window: " + created.error());
      return;
    }
    (void)shell.set_background_color(kOnboardingWindow, kWindowBackground);
  });
}

Json show_onboarding_preview(App& app, double x, double y) {
  PREVIEW_VISIBLE.store(true);
  Shell& shell = app.shell;
  ensure_main_thread(shell, [&shell, x, y] {
    if (shell.window_exists(kOnboardingPreviewWindow)) {
      (void)shell.set_window_frame(kOnboardingPreviewWindow, Rect{x, y, kPreviewCardWidth, kPreviewCardHeight});
      (void)shell.show_window(kOnboardingPreviewWindow);
      (void)shell.make_non_activating(kOnboardingPreviewWindow);
      return;
    }
    if (auto created = shell.create_window(onboarding_preview_options(x, y)); !created) {
      log_err("[OnboardingPreview] Failed to create window: " + created.error());
      return;
    }
    (void)shell.make_non_activating(kOnboardingPreviewWindow);
  });
  return Json(nullptr);
}

Json hide_onboarding_preview(App& app) {
  PREVIEW_VISIBLE.store(false);
  Shell& shell = app.shell;
  ensure_main_thread(shell, [&shell] {
    if (!shell.window_exists(kOnboardingPreviewWindow)) return;
    (void)shell.hide_window(kOnboardingPreviewWindow);
    (void)shell.destroy_window(kOnboardingPreviewWindow);
  });
  return Json(nullptr);
}

void show_inline_preview_window(App& app, double caret_x, double caret_bottom_y, double caret_top_y) {
  const PanelPlacement placement =
      compute_panel_anchor(app.desktop, caret_x, caret_bottom_y, caret_top_y, kPanelWidth, kPanelMinHeight);
  const Rect window = get_window_rect();
  const double height = window.height > 0 ? window.height : kPanelFallbackHeight;
  update_card_screen_rect(kPanelMinHeight);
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
  const Rect window = get_window_rect();
  if (!(window.height > 0)) return;  // no anchor: the panel is going away
  // The page draws the card inside a transparent 4 px margin, with 12 px corners.
  constexpr double kMargin = 4;
  constexpr double kCornerRadius = 12;
  const Rect card = get_preview_window_rect();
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
