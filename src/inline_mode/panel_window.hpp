#pragma once
// The inline preview panel's window: a floating, non-activating card placed
// at the caret line, shaped to the card so the rest stays click-through.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/shell.hpp"

namespace velto {

struct App;

inline constexpr const char* kInlinePreviewWindow = "inline-preview";
// The front end's page made for this window alone (the panel and what it uses).
inline constexpr const char* kInlinePreviewPage = "preview.html";

// A borderless, transparent, always-on-top card window (the preview panels).
WindowOptions floating_card_options(const char* label, const char* title, double x, double y, double width,
                                    double height);
WindowOptions inline_preview_options(double x, double y, double height);

// Creates the preview window hidden, its page loading, so that a trigger only
// moves and shows it (the web view shares the first window's web process).
std::expected<void, std::string> create_warm_inline_preview_window(App& app);
// Places and shows the inline preview panel for the caret line (creating the
// window when there is none yet). With a transformation tag, the window is
// shown only if that transformation is still the current one when the main
// thread gets to it (an Escape may have ended it and hidden the panel since).
void show_inline_preview_window(App& app, double caret_x, double caret_bottom_y, double caret_top_y,
                                std::optional<std::uint64_t> for_transformation = std::nullopt);
void hide_inline_preview_window(App& app);
// Limits the drawn part of the preview window to the card (see
// Shell::set_window_shape); called whenever the card's rectangle changes.
void shape_inline_preview_to_card(App& app);

}  // namespace velto
