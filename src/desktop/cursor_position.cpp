#include "desktop/cursor_position.hpp"

#include <cmath>

#include "base/log_line.hpp"
#include "desktop/window_utils.hpp"

namespace velto {
namespace {

const std::string kPrefix = "[CursorPosition] ";

std::string ax_code_text(const AxError& error) { return std::to_string(error.code); }

std::string focused_error(const AxError& error) {
  return "Failed to get focused element (AXError: " + ax_code_text(error) + ")";
}

std::string rect_text(double x, double y, double w, double h) {
  return "(" + round_number(x) + ", " + round_number(y) + ", " + round_number(w) + "x" +
         round_number(h) + ")";
}

bool all_finite(std::initializer_list<double> values) {
  for (double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

std::expected<CaretPosition, std::string> tier1(Desktop& desktop, double mx, double my) {
  auto element = desktop.focused_element();
  if (!element) return std::unexpected(focused_error(element.error()));
  auto range = desktop.selected_range(*element);
  if (!range && range.error().other_kind) {
    return std::unexpected(std::string("Failed to extract text range from AXSelectedTextRange"));
  }
  if (!range) {
    return std::unexpected("Failed to get selected text range (AXError: " + ax_code_text(range.error()) +
                           ")");
  }
  auto bounds = desktop.bounds_for_range(*element, *range);
  if (!bounds && bounds.error().other_kind) {
    return std::unexpected(std::string("Failed to extract CGRect from AXValue"));
  }
  if (!bounds) {
    return std::unexpected("Failed to get bounds for range (AXError: " + ax_code_text(bounds.error()) +
                           ")");
  }
  const auto [x, y, w, h] = *bounds;
  if ((w <= 0 && h <= 0) || !all_finite({x, y, w, h})) {
    return std::unexpected("Degenerate caret rect " + rect_text(x, y, w, h));
  }
  log_out(kPrefix + "Caret position: bottom=(" + round_number(x) + ", " + round_number(y + h) +
          "), top_y=" + round_number(y) + ", rect: " + rect_text(x, y, w, h));
  // A caret far from the pointer is taken for a wrong answer; where the
  // pointer's place is not known, there is nothing to compare with.
  if (!desktop.pointer_is_known()) return CaretPosition{x, y + h, y};
  const double distance = std::hypot(x - mx, y + h - my);
  if (distance <= 500) return CaretPosition{x, y + h, y};
  log_out(kPrefix + "Tier 1 AXBoundsForRange (" + round_number(x) + ", " + round_number(y + h) + ") is " +
          round_number(distance) + "px from mouse \u2014 skipping");
  return std::unexpected(std::string());  // logged already; go on to Tier 2
}

// Tier 2 answers a position, a skip (empty error, already logged) or a failure.
std::expected<CaretPosition, std::string> tier2(Desktop& desktop) {
  auto element = desktop.focused_element();
  if (!element) return std::unexpected(focused_error(element.error()));
  auto position = desktop.element_position(*element);
  if (!position && position.error().other_kind) {
    return std::unexpected(std::string("Failed to extract CGPoint from AXPosition"));
  }
  if (!position) {
    return std::unexpected("Failed to get AXPosition (AXError: " + ax_code_text(position.error()) + ")");
  }
  auto size = desktop.element_size(*element);
  if (!size && size.error().other_kind) {
    return std::unexpected(std::string("Failed to extract CGSize from AXSize"));
  }
  if (!size) {
    return std::unexpected("Failed to get AXSize (AXError: " + ax_code_text(size.error()) + ")");
  }
  const double x = position->x, y = position->y, w = size->width, h = size->height;
  if (w <= 0 || h <= 0 || !all_finite({x, y, w, h})) {
    return std::unexpected("Degenerate element frame " + rect_text(x, y, w, h));
  }
  log_out(kPrefix + "Tier 2 focused element frame " + rect_text(x, y, w, h));
  if (auto screen = get_screen_visible_frame(desktop, x, y)) {
    const auto [sx, sy, sw, sh] = *screen;
    if (x - sx < 60 && (y - 5 - sy < 60 || (sy + sh) - (y + h + 5) < 60)) {
      log_out(kPrefix + "Tier 2 would place panel at screen corner \u2014 skipping");
      return std::unexpected(std::string());
    }
  }
  if (h > 350) {
    log_out(kPrefix + "Tier 2 element too tall (" + round_number(h) + "px > 350px) \u2014 skipping to mouse hint");
    return std::unexpected(std::string());
  }
  return CaretPosition{x, y + h, y};
}

}  // namespace

std::expected<Point, std::string> get_mouse_position(Desktop& desktop) {
  auto location = desktop.mouse_location();
  if (!location) return std::unexpected("Failed to read mouse position: " + location.error());
  log_out(kPrefix + "Mouse fallback position: (" + round_number(location->x) + ", " +
          round_number(location->y) + ")");
  return *location;
}

std::expected<std::string, std::string> get_focused_element_text(Desktop& desktop) {
  auto element = desktop.focused_element();
  if (!element) return std::unexpected(focused_error(element.error()));
  if (auto selected = desktop.selected_text(*element); selected && !selected->empty()) {
    log_out(kPrefix + "AXSelectedText returned " + std::to_string(selected->size()) + " chars");
    return *selected;
  }
  auto value = desktop.text_value(*element);
  if ((value && value->empty()) || (!value && value.error().other_kind)) {
    return std::unexpected(std::string("AXValue returned empty or non-string value"));
  }
  if (!value) return std::unexpected("Failed to get AXValue (AXError: " + ax_code_text(value.error()) + ")");
  log_out(kPrefix + "AXValue returned " + std::to_string(value->size()) + " chars");
  return *value;
}

CaretPosition get_cursor_screen_position_with_hint(Desktop& desktop, double mx, double my) {
  auto first = tier1(desktop, mx, my);
  if (first) return *first;
  if (!first.error().empty()) log_out(kPrefix + "Tier 1 AXBoundsForRange failed: " + first.error());
  auto second = tier2(desktop);
  if (second) return *second;
  if (!second.error().empty()) log_out(kPrefix + "Tier 2 focused element frame failed: " + second.error());
  log_out(kPrefix + "Tier 3 using mouse hint (" + round_number(mx) + ", " + round_number(my) + ")");
  return CaretPosition{mx, my, my - 20};
}

}  // namespace velto
