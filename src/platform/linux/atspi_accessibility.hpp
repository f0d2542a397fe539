#pragma once
// Accessibility through AT-SPI 2: the focused accessible object, tracked from
// focus events, and the attribute queries the flows make of it, answered with
// the names and value kinds of the core's vocabulary ("AXSelectedText",
// "AXValue", "AXSelectedTextRange", "AXPosition", "AXSize", the parameterized
// "AXBoundsForRange", "AXFocusedUIElement").
//
// libatspi is not thread-safe and shares its D-Bus connection with the
// toolkit's own accessibility bridge, which is dispatched from the GLib
// default main context. So every AT-SPI call runs there: callers on other
// threads hand the call over and wait for it with a bound. In the program the
// GTK main loop iterates that context; without one (tests) this class runs a
// loop of its own.
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "base/desktop.hpp"

namespace velto::atspi {

// Error codes of the core's accessibility vocabulary.
inline constexpr int kAxErrorFailure = -25200;
inline constexpr int kAxErrorInvalidElement = -25202;
inline constexpr int kAxErrorCannotComplete = -25204;
inline constexpr int kAxErrorAttributeUnsupported = -25205;
inline constexpr int kAxErrorApiDisabled = -25211;
inline constexpr int kAxErrorNoValue = -25212;
inline constexpr int kAxErrorParameterizedAttributeUnsupported = -25213;

class Accessibility {
 public:
  struct Options {
    bool run_own_main_loop = false;  // true when nothing iterates the default context
    std::chrono::milliseconds call_bound{1500};  // longest wait for one query
  };
  explicit Accessibility(Options options);
  ~Accessibility();

  // The session's accessibility bus answers and accessibility is switched on.
  bool bus_enabled();
  // Switches accessibility on for the session (org.a11y.Status IsEnabled).
  void enable();

  std::expected<AxElement, AxError> focused_element();
  std::expected<AxValue, AxError> attribute(const AxElement& element, const std::string& name);
  std::expected<AxValue, AxError> parameterized_attribute(const AxElement& element,
                                                          const std::string& name,
                                                          const AxValue& parameter);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velto::atspi
