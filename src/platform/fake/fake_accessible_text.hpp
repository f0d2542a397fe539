#pragma once
// The accessible text of the simulated world: the focused element of the
// frontmost fake application and its text, selection, caret bounds and
// editable text, each call recorded and open to the faults a test sets (per
// application in FakeWorld::FakeApp, and here the writes that fail part-way).
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/accessible_text.hpp"
#include "platform/fake/fake_world.hpp"

namespace velto {

class FakeAccessibleText final : public AccessibleText {
 public:
  explicit FakeAccessibleText(FakeWorld& world) : world_(world) {}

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

  // Runs (on the asking thread, before answering) whenever the program asks
  // for the focused element: a test holds a lookup there to act meanwhile.
  void on_focused_element_query(std::function<void()> hook);

  // Writes that fail part-way, as toolkits make a replace of two steps
  // (delete the range, insert the text) and may apply it later than they
  // answer:
  // a replace of a non-empty range deletes it, then refuses the insert
  // (kCannotComplete): the element is left without the range and without the
  // new text. A plain insert (an empty range) still works.
  void refuse_inserts_after_delete(bool refuse);
  // Writes that time out: answered kCannotComplete, and either never made
  // (the call was cancelled before it started) or made all the same (it had
  // started when the caller stopped waiting).
  enum class TimedOutWrite { No, Cancelled, Landed };
  void time_out_writes(TimedOutWrite mode);
  // A replace is answered done at once, but the element's text changes only
  // `delay` later on the clock (0: at once, the default); until then
  // everyone sees the text as it was.
  void land_writes_late(std::chrono::milliseconds delay);

 private:
  using FakeApp = FakeWorld::FakeApp;

  // The application an element handle names, or the reason there is none.
  static AxAnswer<FakeApp*> element_app(FakeWorld::State& world, const AxElement& element);
  // The override of one answer if the application has one, else the derived answer.
  template <typename T, typename Derive>
  AxAnswer<T> answer(const AxElement& element, std::optional<AxAnswer<T>> FakeApp::AxAnswers::*override_of,
                     Derive derive);

  FakeWorld& world_;
  std::function<void()> focused_element_hook_;  // guarded by the world's lock, as the ones below
  bool refuse_inserts_ = false;
  TimedOutWrite timed_out_ = TimedOutWrite::No;
  std::chrono::milliseconds write_delay_{0};
};

}  // namespace velto
