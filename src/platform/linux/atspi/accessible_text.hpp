#pragma once
// Accessibility through AT-SPI 2: the focused accessible object, tracked from
// focus events, and the typed questions the flows ask of it (selected text,
// whole text, selection range, bounds of a range, position and size, whether
// its text is editable, a range of its text) and the one change they make
// (replacing a range of its text), with
// AT-SPI's answers and failures mapped to the program's vocabulary here.
//
// libatspi is not thread-safe and shares its D-Bus connection with the
// toolkit's own accessibility bridge, which is dispatched from the GLib
// default main context. So every AT-SPI call runs there: callers on other
// threads hand the call over and wait for it with a bound. In the program the
// GTK main loop iterates that context; without one (tests) this class runs a
// loop of its own.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "base/desktop.hpp"

namespace velto::atspi {

class Accessibility {
 public:
  struct Options {
    bool run_own_main_loop = false;  // true when nothing iterates the default context
    std::chrono::milliseconds call_bound{1500};  // longest wait for one query
  };
  explicit Accessibility(Options options);
  ~Accessibility();

  // The session's accessibility bus answers.
  bool bus_reachable();
  // The session's accessibility bus answers and accessibility is switched on.
  bool bus_enabled();
  // Switches accessibility on for the session (org.a11y.Status IsEnabled).
  void enable();

  AxAnswer<AxElement> focused_element();
  AxAnswer<std::string> selected_text(const AxElement& element);
  AxAnswer<std::string> text_value(const AxElement& element);
  AxAnswer<TextRange> selected_range(const AxElement& element);
  AxAnswer<Rect> bounds_for_range(const AxElement& element, const TextRange& range);
  AxAnswer<bool> text_is_editable(const AxElement& element);
  AxAnswer<std::string> text_in_range(const AxElement& element, const TextRange& range);
  std::expected<void, AxError> replace_text(const AxElement& element, const TextRange& range,
                                            const std::string& text);
  AxAnswer<Point> position(const AxElement& element);
  AxAnswer<Size> size(const AxElement& element);
  // The process of the application the element belongs to (0: not told).
  AxAnswer<std::int64_t> process_id(const AxElement& element);

  struct State;

 private:
  // Asks one question of an element on the loop thread, within the call bound.
  template <typename T, typename Question>
  AxAnswer<T> ask(const AxElement& element, Question question);

  std::shared_ptr<State> state_;
};

}  // namespace velto::atspi
