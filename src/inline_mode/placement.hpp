#pragma once
// Where the inline preview panel goes: below the caret line, or above it when
// there is no room below, and how tall its window may grow. Also the card's
// screen rectangle inside that window, for the key listener's hit test.
#include <atomic>
#include <mutex>
#include <optional>

#include "base/screens.hpp"
#include "nlohmann/json.hpp"

namespace velto {

struct App;

inline constexpr double kPanelWidth = 440;
inline constexpr double kPanelGap = 5;
inline constexpr double kPanelMinHeight = 60;
inline constexpr double kPanelMaxHeight = 500;
inline constexpr double kPanelExpandedHeight = 400;
inline constexpr double kPanelFallbackHeight = 220;

// A transparent margin around the card's box (the card and the 4 points
// around it that the page always leaves), in points.
struct PanelMargins {
  double top = 0, right = 0, bottom = 0, left = 0;
  bool operator==(const PanelMargins&) const = default;
};
// The room the card's shadow (0 8px 24px -4px) takes beyond its box: 20
// points beside the card, 12 above it and 28 below, less the box's 4. A
// window fitted to the card (Shell::panels_follow_content) has it; one kept
// at its largest size needs none.
inline constexpr PanelMargins kCardShadowMargins{8, 16, 24, 16};

struct PanelAnchor {
  double caret_x = 0, caret_bottom_y = 0, caret_top_y = 0;
  double max_height = 0;
  double x = 0, y = 0;
  double window_height = 0;
  bool below = true;
  // The margins asked for, and what is left of them on the screen's left
  // and top (a layer surface lies inside its output; below and on the
  // right the compositor cuts what passes the edge).
  PanelMargins wanted_margins, margins;
};

struct PanelPlacement {
  double x = 0, y = 0, max_height = 0;
};

// The panel's anchor and the card's screen rectangle, shared by the flows
// (which place the panel), the pages (which report the card's height) and the
// key listener (which hit-tests the pointer on every click).
class PanelLayout {
 public:
  // Computes, stores and logs the anchor for the caret line; margins: the
  // room wanted around the card's box when the window is fitted to it.
  PanelPlacement compute_panel_anchor(Screens& screens, double caret_x, double caret_bottom_y, double caret_top_y,
                                      double width, double desired_height, PanelMargins margins = {});
  // Recomputes the stored anchor's caret for another height (with the same
  // margins); nothing without one.
  void recompute_anchor_for_height(Screens& screens, double desired_height, double width);
  std::optional<PanelAnchor> get_panel_anchor() const;
  void clear_panel_anchor();

  Rect get_window_rect() const;         // (x, y, 440, window height), or all zero
  double get_max_panel_height() const;  // 500 without an anchor
  bool is_below() const;                // true without an anchor

  // The card's box on screen (x, y, 440, its height): where the pointer is
  // on the card.
  void update_card_screen_rect(double card_height);
  void set_preview_window_rect(Rect rect);
  Rect get_preview_window_rect() const;
  bool is_point_in_preview_window(double x, double y) const;
  // A window fitted to the card: the card's box grown by the anchor's
  // margins; all zero without an anchor or a card height.
  Rect get_card_window_rect() const;

  // {"direction", "maxHeight", "windowHeight", "margin": {"top", "right",
  // "bottom", "left"}}: the page lays the card's box inside that margin.
  nlohmann::json get_panel_config() const;
  // Sets the card height; answers {"direction", "maxHeight"}.
  nlohmann::json update_card_bounds(double card_height);

  // The pointer is over the card (the window takes clicks only then).
  std::atomic<bool> MOUSE_INSIDE_CARD{false};

 private:
  void store_and_log(const PanelAnchor& anchor);

  // Lock order when both are taken: the anchor, then the card rectangle.
  mutable std::mutex anchor_mutex_;
  std::optional<PanelAnchor> PANEL_ANCHOR;
  mutable std::mutex rect_mutex_;
  Rect PREVIEW_WINDOW_RECT;
};

// Opens the panel's settings section once per transformation: re-places the
// panel for the expanded height and tells the page.
void open_settings_section(App& app);

}  // namespace velto
