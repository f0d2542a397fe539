#pragma once
// The inline preview panel's window: a floating, non-activating card placed
// at the caret line, shaped to the card so the rest stays click-through.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/shell.hpp"
#include "inline_mode/placement.hpp"

namespace velto {

struct App;

inline constexpr const char* kInlinePreviewWindow = "inline-preview";
// The front end's page made for this window alone (the panel and what it uses).
inline constexpr const char* kInlinePreviewPage = "preview.html";

// A borderless, transparent, always-on-top card window (the preview panels).
WindowOptions floating_card_options(const char* label, const char* title, double x, double y, double width,
                                    double height);
WindowOptions inline_preview_options(Rect frame);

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
// Fits the preview window to the card whenever the card's rectangle changes:
// where the shell sizes panels to their content (Shell::panels_follow_content)
// the window becomes the card with its shadow's margins; elsewhere it keeps
// its largest size and its drawn part is limited to the card
// (Shell::set_window_shape).
void fit_inline_preview_to_card(App& app);
// The margins the card's shadow is given around its box (kCardShadowMargins
// where the window is fitted to the card, none elsewhere).
PanelMargins inline_preview_margins(const Shell& shell);

}  // namespace velto
