#pragma once
// The main window, made when first needed, and screen geometry for the program's windows.
// Coordinates are global points, top-left origin, y downwards.
#include <optional>

#include "base/screens.hpp"
#include "base/shell.hpp"

namespace velto {

inline constexpr const char* kMainWindow = "main";

// The `main` window (the settings page), hidden until asked for.
WindowOptions main_window_options();

// Makes `main` unless it exists: its web view and page are made only when
// first needed (the program works without them: the token comes from the
// stored session). Main thread; errors are logged.
void ensure_main_window(Shell& shell);

// Shows and focuses `main`, made first if it does not exist yet; errors are
// ignored. Main thread.
void show_main_window(Shell& shell);

// The visible frame of the screen containing the point (edges included, the
// first screen in order wins); the first screen when none contains it; none
// only when there is no screen.
std::optional<Rect> get_screen_visible_frame(Screens& screens, double x, double y);

// Conversion between top-left coordinates and a bottom-left system (origin at
// the bottom-left corner of the primary screen) for backends that need it.
Rect to_bottom_left(const Rect& primary_frame, const Rect& top_left_rect);
Rect to_top_left(const Rect& primary_frame, const Rect& bottom_left_rect);

}  // namespace velto
