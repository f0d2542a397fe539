#pragma once
// The accessible text through AT-SPI 2: the focused accessible object,
// tracked from focus events, and the typed questions the flows ask of it
// (selected text, whole text, selection range, bounds of a range, position
// and size, whether its text is editable, a range of its text) and the one
// change they make (replacing a range of its text), with AT-SPI's answers and
// failures mapped to the program's vocabulary here. One implementation for
// every Linux desktop: where toolkits answer positions relative to their
// window (native Wayland), the desktop's windows tell where that window is.
//
// Every question goes to the other application over a D-Bus connection of
// this program's own to the accessibility bus (bus.hpp), made and used on the
// accessibility thread alone (thread.hpp), which also receives the focus
// events. Callers hand the question over and wait for it with a bound, so an
// application that stops answering costs a caller at most the bound and the
// GTK main loop nothing; libatspi (which GTK's bridge uses for the program's
// own windows) is never called.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "base/accessible_text.hpp"
#include "base/windows.hpp"

namespace velto::atspi {

// A range's rectangle as the element's frame makes sense of it: some
// toolkits' text answers relative to the element itself where its frame is
// relative to the screen or window (Konsole's terminal: its characters from
// the terminal's corner, the terminal below the window's menus). A rectangle
// outside the frame that lies on it once moved by the frame's corner is
// taken as that; any other is left as it is.
Rect range_in_element_frame(const Rect& range, const Rect& element);

class AccessibleText final : public velto::AccessibleText {
 public:
  struct Options {
    std::chrono::milliseconds call_bound{1500};  // longest wait for one query
    // Where toolkits answer positions relative to their window (native
    // Wayland), the windows that tell where the window in front is; null
    // where the answers are global (X11, and Xwayland's applications).
    Windows* relative_to = nullptr;
  };
  explicit AccessibleText(Options options);
  ~AccessibleText() override;

  AxAnswer<AxElement> focused_element() override;
  AxAnswer<std::string> selected_text(const AxElement& element) override;
  AxAnswer<std::string> text_value(const AxElement& element) override;
  AxAnswer<TextRange> selected_range(const AxElement& element) override;
  AxAnswer<Rect> bounds_for_range(const AxElement& element, const TextRange& range) override;
  AxAnswer<bool> text_is_editable(const AxElement& element) override;
  AxAnswer<bool> hides_its_text(const AxElement& element) override;
  AxAnswer<std::string> text_in_range(const AxElement& element, const TextRange& range) override;
  std::expected<void, AxError> replace_text(const AxElement& element, const TextRange& range,
                                            const std::string& text) override;
  AxAnswer<Point> element_position(const AxElement& element) override;
  AxAnswer<Size> element_size(const AxElement& element) override;

  // The application of the focused element, as accessibility names it: what
  // tells which application is in front where the desktop does not.
  struct Application {
    std::string name;
    std::int64_t pid = 0;  // 0: not told
  };
  AxAnswer<Application> focused_application();

  struct State;

 private:
  // Asks one question of an element on the accessibility thread, within the call bound.
  template <typename T, typename Question>
  AxAnswer<T> ask(const AxElement& element, Question question);
  // Where the element's own coordinates start on the screens.
  AxAnswer<Point> origin_of(const AxElement& element);

  Windows* relative_to_;
  std::shared_ptr<State> state_;
};

}  // namespace velto::atspi
