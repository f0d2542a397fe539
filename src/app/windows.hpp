#pragma once
// The windows created at run time (onboarding, the two preview cards) and
// the show/hide operations on `main`. All window work reaches the shell on
// the main thread; callers elsewhere hand it over and do not wait.
#include <expected>
#include <string>

#include "base/shell.hpp"
#include "desktop/window_utils.hpp"
#include "inline_mode/panel_window.hpp"

namespace velto {

struct App;

inline constexpr const char* kOnboardingWindow = "onboarding";
inline constexpr const char* kOnboardingPreviewWindow = "onboarding-preview";

// #1C1C1E, the pages' background, shown by the native window too.
inline constexpr Color kWindowBackground{28.0 / 255.0, 28.0 / 255.0, 30.0 / 255.0, 1.0};

WindowOptions onboarding_window_options();
WindowOptions onboarding_preview_options(double x, double y);

// Commands on `main` (the calling window for the magic bar): null, or the
// text of the first window error. Callable from any thread: the window steps
// run on the main thread and the caller waits for them.
std::expected<Json, std::string> show_settings_window(App& app);
std::expected<Json, std::string> show_magic_bar(App& app, const std::string& window_label);
std::expected<Json, std::string> hide_magic_bar(App& app, const std::string& window_label);

// Creates the onboarding wizard; failures are logged and the program goes on.
void create_onboarding_window(App& app);
// Commands of the onboarding preview card; both answer null.
Json show_onboarding_preview(App& app, double x, double y);
Json hide_onboarding_preview(App& app);

// Pastes text into the recorded application: the text goes on the
// clipboard, the calling window hides, focus returns, the paste chord is
// pressed, the listener is re-armed, and 500 ms later the user's clipboard
// (every format) is put back. Blocks for its waits; run it off the main thread
// (the hiding runs on the main thread, and the caller waits for it).
std::expected<Json, std::string> paste_to_app(App& app, const std::string& window_label, const std::string& text);

}  // namespace velto
