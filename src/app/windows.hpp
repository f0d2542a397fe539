#pragma once
// The windows created at run time (onboarding, the two preview cards) and
// the show/hide operations on `main`. All window work reaches the shell on
// the main thread; callers elsewhere hand it over and do not wait.
#include <expected>
#include <string>

#include "app/shell.hpp"

namespace velto {

struct App;

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kOnboardingWindow = "onboarding";
inline constexpr const char* kOnboardingPreviewWindow = "onboarding-preview";
inline constexpr const char* kInlinePreviewWindow = "inline-preview";

// #1C1C1E, the pages' background, shown by the native window too.
inline constexpr Color kWindowBackground{28.0 / 255.0, 28.0 / 255.0, 30.0 / 255.0, 1.0};

WindowOptions onboarding_window_options();
WindowOptions onboarding_preview_options(double x, double y);
WindowOptions inline_preview_options(double x, double y, double height);

// Shows and focuses `main` if it exists; errors are ignored.
void show_main_window(Shell& shell);

// Commands on `main` (the calling window for the magic bar): null, or the
// text of the first window error.
std::expected<Json, std::string> show_settings_window(App& app);
std::expected<Json, std::string> show_magic_bar(App& app, const std::string& window_label);
std::expected<Json, std::string> hide_magic_bar(App& app, const std::string& window_label);

// Creates the onboarding wizard; failures are logged and the program goes on.
void create_onboarding_window(App& app);
// Commands of the onboarding preview card; both answer null.
Json show_onboarding_preview(App& app, double x, double y);
Json hide_onboarding_preview(App& app);

// Places and shows the inline preview panel for the caret line.
void show_inline_preview_window(App& app, double caret_x, double caret_bottom_y, double caret_top_y);
void hide_inline_preview_window(App& app);
// Limits the drawn part of the preview window to the card (see
// Shell::set_window_shape); called whenever the card's rectangle changes.
void shape_inline_preview_to_card(App& app);

}  // namespace velto
