/*
 * Finds the screen line the caret is on by asking ever rougher sources, and reads the focused
 * element's text from the same interface. Each tier either returns a position or hands an error
 * string to the entry point, which logs a non-empty one and moves on; an empty one marks a skip
 * the tier has already logged. Coordinates grow downwards, so the bottom of a line is its y plus
 * its height. Answers from other applications are checked for errors, non-finite numbers and
 * missing sizes before any arithmetic uses them.
 */
#include "desktop/cursor_position.hpp"

#include <algorithm>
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
  return "(" + round_number(x) + ", " + round_number(y) + ", " + round_number(w) + "x" + round_number(h) + ")";
}

// NaN makes every ordered comparison false, so a test such as height <= 0 lets it through;
// rectangles therefore need this check as well.
bool all_finite(std::initializer_list<double> values) {
  for (double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// The line height taken where nothing of the element tells one (as the
// mouse hint's).
constexpr double kDefaultLineHeight = 20;

// A failed answer counts as having no height. The width may still be zero or negative, so code
// that adds it has to clamp it.
bool has_height(const AxAnswer<Rect>& rect) {
  return rect && rect->height > 0 && all_finite({rect->x, rect->y, rect->width, rect->height});
}

// A failed read counts as no line break, which keeps the caret on the line of the character before
// it. A carriage return and line feed pair may come back as a single character.
bool is_line_break(const AxAnswer<std::string>& text) {
  return text && (*text == "\n" || *text == "\r" || *text == "\r\n" || *text == "\u2028" || *text == "\u2029");
}

// A caret rectangle without a height still tells where the caret is (some
// toolkits answer no size at all for the place after the last character,
// Qt an empty rectangle at the element's corner): the caret follows the
// character before it, on that character's line; after a line break it
// starts the next line. With no such character, the rectangle's own place
// counts where it lies on the element, and the line is as high as the
// element's first character (else kDefaultLineHeight). Anywhere else the
// rectangle is no answer.
std::expected<Rect, std::string> caret_line_without_height(AccessibleText& text, const AxElement& element,
                                                           const TextRange& range, const Rect& caret) {
  // Both start as errors, so when no previous character is asked for, the tests below simply
  // answer false and the element's own geometry decides.
  AxAnswer<Rect> before = std::unexpected(AxError{});
  AxAnswer<std::string> before_text = std::unexpected(AxError{});
  // Only a plain caret past the first place has a character before it: location 5 with length 0
  // asks for the range {4, 1}. A real selection, or a caret at 0, skips this.
  if (range.length == 0 && range.location > 0) {
    const TextRange previous{range.location - 1, 1};
    before = text.bounds_for_range(element, previous);
    if (has_height(before)) before_text = text.text_in_range(element, previous);
  }
  const std::string no_height =
      "Caret rect " + rect_text(caret.x, caret.y, caret.width, caret.height) + " has no height: ";
  if (has_height(before) && !is_line_break(before_text)) {
    log_out(kPrefix + no_height + "after the character at " +
            rect_text(before->x, before->y, before->width, before->height));
    // A character at (100, 40) sized 8x16 puts the caret at x 108, y 40, height 16. The clamp
    // keeps a negative width from pulling the caret left of the character.
    return Rect{before->x + std::max(0.0, before->width), before->y, 0, before->height};
  }
  auto position = text.element_position(element);
  auto size = text.element_size(element);
  // The edges count as inside, so a caret exactly at the element's right or bottom border is
  // accepted. Position and size are tested first because the later terms dereference them.
  const bool on_element = position && size && all_finite({position->x, position->y, size->width, size->height}) &&
                          position->x <= caret.x && caret.x <= position->x + size->width && position->y <= caret.y &&
                          caret.y <= position->y + size->height;
  // The earlier return took the ordinary characters, so a usable height here belongs to a line
  // break. Its rectangle lies on the line that it ends, hence the added height: a break at y 40
  // with height 16 puts the caret at y 56.
  if (has_height(before)) {  // a line break
    // The horizontal place comes from the best source left: the caret's own x if it lies on the
    // element, else the element's left edge, else the x of the break.
    const double x = on_element ? caret.x : position ? position->x : before->x;
    log_out(kPrefix + no_height + "the line after the line break at " +
            rect_text(before->x, before->y, before->width, before->height));
    return Rect{x, before->y + before->height, 0, before->height};
  }
  if (!on_element)
    return std::unexpected("Degenerate caret rect " + rect_text(caret.x, caret.y, caret.width, caret.height));
  // An element without text may have no first character to measure; the default height covers that
  // case and also a character answered without a height.
  const auto first = text.bounds_for_range(element, TextRange{0, 1});
  const double line_height = has_height(first) ? first->height : kDefaultLineHeight;
  log_out(kPrefix + no_height + "its place on the element, the line " + round_number(line_height) + " high");
  return Rect{caret.x, caret.y, caret.width, line_height};
}

std::expected<CaretPosition, std::string> tier1(AccessibleText& text, Screens& screens, double mx, double my) {
  auto element = text.focused_element();
  if (!element) return std::unexpected(focused_error(element.error()));
  auto range = text.selected_range(*element);
  // An answer of the wrong type is told apart from an error code before the code is put into the
  // message; the same order is kept for each query below.
  if (!range && range.error().other_kind) {
    return std::unexpected(std::string("Failed to extract text range from AXSelectedTextRange"));
  }
  if (!range) {
    return std::unexpected("Failed to get selected text range (AXError: " + ax_code_text(range.error()) + ")");
  }
  auto bounds = text.bounds_for_range(*element, *range);
  if (!bounds && bounds.error().other_kind) {
    return std::unexpected(std::string("Failed to extract CGRect from AXValue"));
  }
  if (!bounds) {
    return std::unexpected("Failed to get bounds for range (AXError: " + ax_code_text(bounds.error()) + ")");
  }
  Rect line = *bounds;
  // This has to come before the height test, since a NaN height would not be caught there and
  // would go on as a valid line.
  if (!all_finite({line.x, line.y, line.width, line.height})) {
    return std::unexpected("Degenerate caret rect " + rect_text(line.x, line.y, line.width, line.height));
  }
  if (line.height <= 0) {
    auto placed = caret_line_without_height(text, *element, *range, line);
    if (!placed) return std::unexpected(placed.error());
    line = *placed;
  }
  const auto [x, y, w, h] = line;
  log_out(kPrefix + "Caret position: bottom=(" + round_number(x) + ", " + round_number(y + h) +
          "), top_y=" + round_number(y) + ", rect: " + rect_text(x, y, w, h));
  // A caret far from the pointer is taken for a wrong answer; where the
  // pointer's place is not known, there is nothing to compare with.
  if (!screens.pointer_is_known()) return CaretPosition{x, y + h, y};
  // The distance runs from the bottom left of the caret's line to the pointer. A bottom at (400,
  // 300) with the pointer at (700, 700) gives exactly 500 and is still accepted.
  const double distance = std::hypot(x - mx, y + h - my);
  if (distance <= 500) return CaretPosition{x, y + h, y};
  log_out(kPrefix + "Tier 1 AXBoundsForRange (" + round_number(x) + ", " + round_number(y + h) + ") is " +
          round_number(distance) + "px from mouse \u2014 skipping");
  return std::unexpected(std::string());  // logged already; go on to Tier 2
}

// Tier 2 answers a position, a skip (empty error, already logged) or a failure.
std::expected<CaretPosition, std::string> tier2(AccessibleText& text, Screens& screens) {
  auto element = text.focused_element();
  if (!element) return std::unexpected(focused_error(element.error()));
  auto position = text.element_position(*element);
  if (!position && position.error().other_kind) {
    return std::unexpected(std::string("Failed to extract CGPoint from AXPosition"));
  }
  if (!position) {
    return std::unexpected("Failed to get AXPosition (AXError: " + ax_code_text(position.error()) + ")");
  }
  auto size = text.element_size(*element);
  if (!size && size.error().other_kind) {
    return std::unexpected(std::string("Failed to extract CGSize from AXSize"));
  }
  if (!size) {
    return std::unexpected("Failed to get AXSize (AXError: " + ax_code_text(size.error()) + ")");
  }
  const double x = position->x, y = position->y, w = size->width, h = size->height;
  // A frame without an area has no edge to place anything by, so it counts as a failure and not as
  // a skip.
  if (w <= 0 || h <= 0 || !all_finite({x, y, w, h})) {
    return std::unexpected("Degenerate element frame " + rect_text(x, y, w, h));
  }
  log_out(kPrefix + "Tier 2 focused element frame " + rect_text(x, y, w, h));
  if (auto screen = get_screen_visible_frame(screens, x, y)) {
    const auto [sx, sy, sw, sh] = *screen;
    // The element must be near the left edge and also near the top or bottom, with a 5 px gap
    // included. On a screen from (0, 0) that is 1000 high, an element at x 20, y 650, height 300
    // ends at 955 with the gap, leaving 45, so it is skipped. When no screen frame is found, this
    // test is left out.
    if (x - sx < 60 && (y - 5 - sy < 60 || (sy + sh) - (y + h + 5) < 60)) {
      log_out(kPrefix + "Tier 2 would place panel at screen corner \u2014 skipping");
      return std::unexpected(std::string());
    }
  }
  // The whole frame is returned as if it were the caret's line, so in a tall text area the
  // reported bottom could be hundreds of pixels from the real caret.
  if (h > 350) {
    log_out(kPrefix + "Tier 2 element too tall (" + round_number(h) + "px > 350px) \u2014 skipping to mouse hint");
    return std::unexpected(std::string());
  }
  return CaretPosition{x, y + h, y};
}

}  // namespace

std::expected<Point, std::string> get_mouse_position(Screens& screens) {
  auto location = screens.mouse_location();
  if (!location) return std::unexpected("Failed to read mouse position: " + location.error());
  log_out(kPrefix + "Mouse fallback position: (" + round_number(location->x) + ", " + round_number(location->y) + ")");
  return *location;
}

Point panel_hint_position(Screens& screens) {
  auto location = get_mouse_position(screens);
  if (location) return *location;
  log_out(kPrefix + location.error());
  if (auto place = bottom_centre_of_screen(screens.screens(), std::nullopt)) {
    log_out(kPrefix + "Bottom centre of the first screen: (" + round_number(place->x) + ", " + round_number(place->y) +
            ")");
    return *place;
  }
  log_err(kPrefix + "The desktop tells no screen: the panel goes to the layout's origin");
  return Point{0, 0};
}

std::expected<std::string, std::string> get_focused_element_text(AccessibleText& text) {
  auto element = text.focused_element();
  if (!element) return std::unexpected(focused_error(element.error()));
  // A failed read and an empty selection are treated alike: neither ends the search, and the whole
  // value is tried next.
  if (auto selected = text.selected_text(*element); selected && !selected->empty()) {
    log_out(kPrefix + "AXSelectedText returned " + std::to_string(selected->size()) + " chars");
    return *selected;
  }
  auto value = text.text_value(*element);
  // An empty value is a failure here, so a successful result always holds some text.
  if ((value && value->empty()) || (!value && value.error().other_kind)) {
    return std::unexpected(std::string("AXValue returned empty or non-string value"));
  }
  if (!value) return std::unexpected("Failed to get AXValue (AXError: " + ax_code_text(value.error()) + ")");
  log_out(kPrefix + "AXValue returned " + std::to_string(value->size()) + " chars");
  return *value;
}

CaretPosition get_cursor_screen_position_with_hint(AccessibleText& text, Screens& screens, double mx, double my) {
  auto first = tier1(text, screens, mx, my);
  if (first) return *first;
  if (!first.error().empty()) log_out(kPrefix + "Tier 1 AXBoundsForRange failed: " + first.error());
  auto second = tier2(text, screens);
  if (second) return *second;
  if (!second.error().empty()) log_out(kPrefix + "Tier 2 focused element frame failed: " + second.error());
  log_out(kPrefix + "Tier 3 using mouse hint (" + round_number(mx) + ", " + round_number(my) + ")");
  return CaretPosition{mx, my, my - 20};
}

}  // namespace velto
