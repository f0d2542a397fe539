/*
 * Turns a caret position and the screen around it into the panel's frame, and holds that anchor
 * and the card's box behind two mutexes for callers on different threads. An anchor is computed
 * and stored first; a card height reported afterwards is turned into a screen box inside the
 * anchored window, and the hit test and the fitted window frame read that box. A height that
 * arrives with no anchor stored is dropped, so placing has to come before measuring.
 */
#include "inline_mode/placement.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/app.hpp"
#include "base/log_line.hpp"
#include "desktop/window_utils.hpp"
#include "inline_mode/panel_window.hpp"
#include "inline_mode/state.hpp"
#include "velto/names.hpp"

namespace velto {

namespace {

// Has to equal kInlinePreviewWindow, the label the window is created under, or the lookup in
// open_settings_section finds no window.
const std::string kInlinePreview = "inline-preview";

// The minimum wins over the room: 30 points of space still give a height of 60.
double clamp_height(double space) { return std::max(std::min(space, kPanelMaxHeight), kPanelMinHeight); }

// The height d only picks the side; the room on that side sets the size. On a screen 1080 high
// with the caret line from 980 to 1000, there are 75 points below and 975 above: d = 60 goes below
// with height 75, d = 400 goes above with height 500 and y = 475.
PanelAnchor place(Screens& screens, double cx, double cb, double ct, double w, double d, PanelMargins margins) {
  PanelAnchor anchor{
      .caret_x = cx, .caret_bottom_y = cb, .caret_top_y = ct, .wanted_margins = margins, .margins = margins};
  const std::optional<Rect> screen = get_screen_visible_frame(screens, cx, cb);
  if (!screen) {
    anchor.x = cx;
    anchor.y = cb + kPanelGap;
    anchor.max_height = kPanelMaxHeight;
    anchor.below = true;
  } else {
    const Rect& s = *screen;
    // The right edge is handled first and the left last, so on a screen narrower than the panel
    // the left edge stays visible.
    double x = cx + w > s.x + s.width ? s.x + s.width - w : cx;
    if (x < s.x) x = s.x;
    anchor.x = x;
    const double room_below = (s.y + s.height) - (cb + kPanelGap);
    const double room_above = (ct - kPanelGap) - s.y;
    anchor.below = room_below >= d || (room_above < d && room_below >= room_above);
    if (anchor.below) {
      anchor.max_height = clamp_height(room_below);
      anchor.y = cb + kPanelGap;
    } else {
      anchor.max_height = clamp_height(room_above);
      // The lower bound matters when the height was raised to the minimum: 40 points above would
      // otherwise put y 20 points off the top.
      anchor.y = std::max((ct - kPanelGap) - anchor.max_height, s.y);
    }
    // The card's box never starts left of or above anchor.x, anchor.y.
    anchor.margins.left = std::clamp(anchor.x - s.x, 0.0, margins.left);
    anchor.margins.top = std::clamp(anchor.y - s.y, 0.0, margins.top);
  }
  anchor.window_height = anchor.max_height;
  return anchor;
}

}  // namespace

// Logs from the argument, after the lock is released, so writing the log never holds up a hit test
// or a getter.
void PanelLayout::store_and_log(const PanelAnchor& anchor) {
  {
    std::lock_guard lock(anchor_mutex_);
    PANEL_ANCHOR = anchor;
  }
  log_out(std::string("[InlineMode] Panel anchor: dir=") + (anchor.below ? "below" : "above") +
          ", max_h=" + round_number(anchor.max_height) + ", window_h=" + round_number(anchor.window_height) +
          ", pos=(" + round_number(anchor.x) + ", " + round_number(anchor.y) + ")");
}

PanelPlacement PanelLayout::compute_panel_anchor(Screens& screens, double cx, double cb, double ct, double width,
                                                 double desired_height, PanelMargins margins) {
  const PanelAnchor anchor = place(screens, cx, cb, ct, width, desired_height, margins);
  store_and_log(anchor);
  return {anchor.x, anchor.y, anchor.max_height};
}

// Works on a copy, because storing the new anchor locks anchor_mutex_ again. It passes the wanted
// margins, not the trimmed ones, so a margin cut near a screen edge comes back once there is room.
void PanelLayout::recompute_anchor_for_height(Screens& screens, double desired_height, double width) {
  const std::optional<PanelAnchor> current = get_panel_anchor();
  if (!current) return;
  compute_panel_anchor(screens, current->caret_x, current->caret_bottom_y, current->caret_top_y, width, desired_height,
                       current->wanted_margins);
}

std::optional<PanelAnchor> PanelLayout::get_panel_anchor() const {
  std::lock_guard lock(anchor_mutex_);
  return PANEL_ANCHOR;
}

// The card's box keeps its last value; set_preview_window_rect is what resets the hit test.
void PanelLayout::clear_panel_anchor() {
  std::lock_guard lock(anchor_mutex_);
  PANEL_ANCHOR.reset();
}

Rect PanelLayout::get_window_rect() const {
  std::lock_guard lock(anchor_mutex_);
  if (!PANEL_ANCHOR) return {};
  return {PANEL_ANCHOR->x, PANEL_ANCHOR->y, kPanelWidth, PANEL_ANCHOR->window_height};
}

double PanelLayout::get_max_panel_height() const {
  std::lock_guard lock(anchor_mutex_);
  return PANEL_ANCHOR ? PANEL_ANCHOR->max_height : kPanelMaxHeight;
}

bool PanelLayout::is_below() const {
  std::lock_guard lock(anchor_mutex_);
  return PANEL_ANCHOR ? PANEL_ANCHOR->below : true;
}

void PanelLayout::update_card_screen_rect(double card_height) {
  std::lock_guard anchor_lock(anchor_mutex_);
  if (!PANEL_ANCHOR) return;
  const PanelAnchor& a = *PANEL_ANCHOR;
  // NaN (not representable in JSON, but guarded anyway) counts as no height.
  const double h = std::isnan(card_height) ? 0 : std::clamp(card_height, 0.0, a.window_height);
  // Above the caret the card hangs from the window's bottom, next to the line: y = 475, window 500
  // and card 120 give a top of 855.
  const double top = a.below ? a.y : a.y + a.window_height - h;
  std::lock_guard rect_lock(rect_mutex_);
  PREVIEW_WINDOW_RECT = {a.x, top, kPanelWidth, h};
}

void PanelLayout::set_preview_window_rect(Rect rect) {
  std::lock_guard lock(rect_mutex_);
  PREVIEW_WINDOW_RECT = rect;
}

Rect PanelLayout::get_preview_window_rect() const {
  std::lock_guard lock(rect_mutex_);
  return PREVIEW_WINDOW_RECT;
}

bool PanelLayout::is_point_in_preview_window(double px, double py) const {
  std::lock_guard lock(rect_mutex_);
  const Rect& r = PREVIEW_WINDOW_RECT;
  // Edges count as inside, so without this check an all-zero box would be hit at (0, 0).
  if (!(r.width > 0) || !(r.height > 0)) return false;
  return r.x <= px && px <= r.x + r.width && r.y <= py && py <= r.y + r.height;
}

Rect PanelLayout::get_card_window_rect() const {
  std::lock_guard anchor_lock(anchor_mutex_);
  if (!PANEL_ANCHOR) return {};
  const PanelMargins& m = PANEL_ANCHOR->margins;
  std::lock_guard rect_lock(rect_mutex_);
  const Rect& card = PREVIEW_WINDOW_RECT;
  if (!(card.height > 0)) return {};
  return {card.x - m.left, card.y - m.top, card.width + m.left + m.right, card.height + m.top + m.bottom};
}

nlohmann::json PanelLayout::get_panel_config() const {
  std::lock_guard lock(anchor_mutex_);
  nlohmann::json config = nlohmann::json::object();
  config["direction"] = !PANEL_ANCHOR || PANEL_ANCHOR->below ? "below" : "above";
  config["maxHeight"] = PANEL_ANCHOR ? PANEL_ANCHOR->max_height : kPanelMaxHeight;
  config["windowHeight"] = PANEL_ANCHOR ? PANEL_ANCHOR->window_height : 0.0;
  const PanelMargins m = PANEL_ANCHOR ? PANEL_ANCHOR->margins : PanelMargins{};
  config["margin"] = {{"top", m.top}, {"right", m.right}, {"bottom", m.bottom}, {"left", m.left}};
  return config;
}

// Takes no lock itself: each call below locks anchor_mutex_, which is not recursive.
nlohmann::json PanelLayout::update_card_bounds(double card_height) {
  update_card_screen_rect(card_height);
  nlohmann::json reply = nlohmann::json::object();
  reply["direction"] = is_below() ? "below" : "above";
  reply["maxHeight"] = get_max_panel_height();
  return reply;
}

void open_settings_section(App& app) {
  InlineSession& session = app.inline_session;
  if (!session.inline_state_is_active()) return;
  // The exchange lets one caller through even when two arrive together.
  if (session.SETTINGS_EXPANDED.exchange(true)) return;
  PanelLayout& panel = session.panel;
  const Rect before = panel.get_window_rect();
  panel.recompute_anchor_for_height(app.desktop.screens(), kPanelExpandedHeight, kPanelWidth);
  const Rect after = panel.get_window_rect();
  // With the caret and width unchanged, the frame differs only if the expanded height moved the
  // panel to the other side.
  if (std::abs(after.y - before.y) > 1 || std::abs(after.height - before.height) > 1) {
    if (app.shell.panels_follow_content()) {
      // The window follows the card: the card's box moves with the anchor.
      panel.update_card_screen_rect(panel.get_preview_window_rect().height);
      // Reads the box updated just above, so the order matters.
      fit_inline_preview_to_card(app);
    } else {
      Shell& shell = app.shell;
      shell.run_on_main([&shell, after] {
        if (shell.window_exists(kInlinePreview)) (void)shell.set_window_frame(kInlinePreview, after);
      });
    }
  }
  // Sent even when the frame stayed put, and ahead of the toggle so the page has the new limits
  // before it expands.
  app.events.emit(event::inline_panel_config, panel.get_panel_config());
  app.events.emit(event::inline_settings_toggled, true);
}

}  // namespace velto
