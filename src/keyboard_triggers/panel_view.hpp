#pragma once
// What the key listeners read of the inline panel, and nothing more: its
// state, whether a point is on its card, and the flag that says the pointer
// is over the card. The inline session gives this view (inline_mode/
// state.hpp); the listeners see nothing else of inline mode.
#include <atomic>
#include <cstdint>

namespace velto {

// The inline panel's state. Stored as its code; a code outside these three
// (none is ever set) is no panel state at all.
enum class InlineState : std::uint8_t { Idle = 0, Loading = 1, Preview = 2 };

class PanelView {
 public:
  virtual InlineState inline_state() const = 0;
  // Whether a global point is on the panel's card (its edges included).
  virtual bool is_point_in_card(double x, double y) const = 0;
  // Set while the pointer is over the card (the panel takes clicks only
  // then): the system-wide listener keeps it as it follows the pointer, the
  // flows clear it when the panel hides.
  virtual std::atomic<bool>& mouse_inside_card() = 0;

 protected:
  ~PanelView() = default;
};

}  // namespace velto
