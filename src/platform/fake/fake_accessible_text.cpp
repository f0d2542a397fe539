#include "platform/fake/fake_accessible_text.hpp"

#include <algorithm>

#include "platform/fake/fake_text.hpp"

namespace velto {

using fake_text::line_start;

namespace {

using FakeApp = FakeWorld::FakeApp;

// Selection bounds as byte offsets, clamped to the text.
std::pair<std::size_t, std::size_t> selection_of(const FakeApp& app) {
  const std::size_t from = std::min({app.anchor, app.caret, app.text.size()});
  const std::size_t to = std::min(std::max(app.anchor, app.caret), app.text.size());
  return {from, to};
}

// A terminal has no selection: only its text can be read.
std::unexpected<AxError> unsupported() { return std::unexpected(AxError{AxError::kAttributeUnsupported}); }

// A range of the text, or nullopt when it is not inside the text.
std::optional<std::pair<std::size_t, std::size_t>> byte_range(const std::string& text, const TextRange& range) {
  if (range.location < 0 || range.length < 0) return std::nullopt;
  const auto from = static_cast<std::size_t>(range.location);
  const auto length = static_cast<std::size_t>(range.length);
  if (from > text.size() || length > text.size() - from) return std::nullopt;
  return std::pair{from, length};
}

std::string range_text(const TextRange& range) {
  return std::to_string(range.location) + "+" + std::to_string(range.length);
}

}  // namespace

AxAnswer<FakeApp*> FakeAccessibleText::element_app(FakeWorld::State& world, const AxElement& element) {
  const auto* id = static_cast<const std::string*>(element.handle.get());
  FakeApp* app = id ? world.find(*id) : nullptr;
  if (!app) return std::unexpected(AxError{AxError::kInvalidElement});
  return app;
}

template <typename T, typename Derive>
AxAnswer<T> FakeAccessibleText::answer(const AxElement& element,
                                       std::optional<AxAnswer<T>> FakeApp::AxAnswers::*override_of, Derive derive) {
  auto world = world_.lock();
  auto app = element_app(*world, element);
  if (!app) return std::unexpected(app.error());
  if (const auto& answer = (*app)->ax.*override_of) return *answer;
  return derive(**app);
}

AxAnswer<AxElement> FakeAccessibleText::focused_element() {
  world_.call("focused_element");
  std::function<void()> hook;
  {
    auto world = world_.lock();
    hook = focused_element_hook_;
  }
  if (hook) hook();
  auto world = world_.lock();
  const FakeApp* front = world->front();
  if (!front) return std::unexpected(AxError{AxError::kCannotComplete});
  if (front->focused_element_error) return std::unexpected(*front->focused_element_error);
  // An open menu bar holds the focus: an element with no text of this application.
  if (front->menu_bar_open) return AxElement{std::make_shared<std::string>("menu bar of " + front->identity.id)};
  return AxElement{std::make_shared<std::string>(front->identity.id)};
}

AxAnswer<std::string> FakeAccessibleText::selected_text(const AxElement& element) {
  world_.call("selected_text");
  return answer(element, &FakeApp::AxAnswers::selected_text, [](const FakeApp& app) -> AxAnswer<std::string> {
    if (app.kind != FakeWorld::AppKind::TextField) return unsupported();
    const auto [from, to] = selection_of(app);
    return app.text.substr(from, to - from);
  });
}

AxAnswer<std::string> FakeAccessibleText::text_value(const AxElement& element) {
  world_.call("text_value");
  return answer(element, &FakeApp::AxAnswers::text_value,
                [](const FakeApp& app) -> AxAnswer<std::string> { return app.text; });
}

AxAnswer<TextRange> FakeAccessibleText::selected_range(const AxElement& element) {
  world_.call("selected_range");
  return answer(element, &FakeApp::AxAnswers::selected_range, [](const FakeApp& app) -> AxAnswer<TextRange> {
    if (app.kind != FakeWorld::AppKind::TextField) return unsupported();
    const auto [from, to] = selection_of(app);
    return TextRange{static_cast<std::int64_t>(from), static_cast<std::int64_t>(to - from)};
  });
}

AxAnswer<Rect> FakeAccessibleText::bounds_for_range(const AxElement& element, const TextRange& range) {
  world_.call("bounds_for_range");
  {
    auto world = world_.lock();
    auto app = element_app(*world, element);
    if (!app) return std::unexpected(app.error());
    const auto& caret_bounds = (*app)->ax.caret_bounds;
    if (caret_bounds && range.length == 0 && range.location == static_cast<std::int64_t>((*app)->caret))
      return *caret_bounds;
  }
  return answer(element, &FakeApp::AxAnswers::bounds, [&range](const FakeApp& app) -> AxAnswer<Rect> {
    if (app.kind != FakeWorld::AppKind::TextField) return unsupported();
    if (range.location < 0 || range.length < 0) return std::unexpected(AxError{AxError::kIllegalArgument});
    const std::string& text = app.text;
    const auto start = std::min<std::size_t>(static_cast<std::size_t>(range.location), text.size());
    const auto end = std::min<std::size_t>(start + static_cast<std::size_t>(range.length), text.size());
    const auto line_of = [&](std::size_t pos) {
      return static_cast<double>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
    };
    // A range ends with its last character: one ending in a line break ends
    // on that line, not the next.
    const std::size_t last = end > start ? end - 1 : end;
    const double first_line = line_of(start);
    const double last_line = line_of(last);
    const double start_col = static_cast<double>(start - line_start(text, start));
    const double end_col = static_cast<double>(last - line_start(text, last)) + (end > start ? 1 : 0);
    const double x = app.frame.x + start_col * app.char_width;
    const double y = app.frame.y + first_line * app.line_height;
    const double width = first_line == last_line ? (end_col - start_col) * app.char_width : app.frame.width;
    return Rect{x, y, width, (last_line - first_line + 1) * app.line_height};
  });
}

AxAnswer<bool> FakeAccessibleText::text_is_editable(const AxElement& element) {
  world_.call("text_is_editable");
  auto world = world_.lock();
  auto app = element_app(*world, element);
  if (!app) return std::unexpected(app.error());
  return (*app)->kind == FakeWorld::AppKind::TextField && (*app)->editable_text;
}

AxAnswer<bool> FakeAccessibleText::hides_its_text(const AxElement& element) {
  world_.call("hides_its_text");
  auto world = world_.lock();
  auto app = element_app(*world, element);
  if (!app) return std::unexpected(app.error());
  return (*app)->hides_text;
}

AxAnswer<std::string> FakeAccessibleText::text_in_range(const AxElement& element, const TextRange& range) {
  world_.call("text_in_range");
  auto world = world_.lock();
  auto app = element_app(*world, element);
  if (!app) return std::unexpected(app.error());
  const auto found = byte_range((*app)->text, range);
  if (!found) return std::unexpected(AxError{AxError::kIllegalArgument});
  return (*app)->text.substr(found->first, found->second);
}

std::expected<void, AxError> FakeAccessibleText::replace_text(const AxElement& element, const TextRange& range,
                                                              const std::string& text) {
  world_.call("replace_text");
  auto world = world_.lock();
  auto found_app = element_app(*world, element);
  if (!found_app) return std::unexpected(found_app.error());
  FakeApp& app = **found_app;
  if (app.kind != FakeWorld::AppKind::TextField || !app.editable_text) {
    return std::unexpected(AxError{AxError::kAttributeUnsupported});
  }
  if (app.replace_error) return std::unexpected(*app.replace_error);
  const auto found = byte_range(app.text, range);
  if (!found) return std::unexpected(AxError{AxError::kIllegalArgument});
  const auto [from, length] = *found;
  if (timed_out_ == TimedOutWrite::Cancelled) {
    world->log("ax replace " + range_text(range) + " timed out, cancelled");
    return std::unexpected(AxError{AxError::kCannotComplete});
  }
  if (timed_out_ == TimedOutWrite::Landed) {
    app.text.replace(from, length, text);
    app.caret = app.anchor = from + text.size();
    world->log("ax replace " + range_text(range) + " " + text + " timed out, landed");
    return std::unexpected(AxError{AxError::kCannotComplete});
  }
  if (refuse_inserts_ && length > 0 && !text.empty()) {
    app.text.erase(from, length);
    app.caret = app.anchor = from;
    world->log("ax delete " + range_text(range) + ", insert refused");
    return std::unexpected(AxError{AxError::kCannotComplete});
  }
  if (write_delay_.count() > 0) {
    const auto due = world->clock.now_millis() + static_cast<std::uint64_t>(write_delay_.count());
    world->late_writes.push_back({app.identity.id, from, length, text, due});
    world->log("ax replace " + range_text(range) + " " + text + " (lands later)");
    return {};
  }
  app.text.replace(from, length, text);
  app.caret = app.anchor = from + text.size();
  world->log("ax replace " + range_text(range) + " " + text);
  return {};
}

AxAnswer<Point> FakeAccessibleText::element_position(const AxElement& element) {
  world_.call("element_position");
  return answer(element, &FakeApp::AxAnswers::position, [](const FakeApp& app) -> AxAnswer<Point> {
    if (app.kind != FakeWorld::AppKind::TextField) return unsupported();
    return Point{app.frame.x, app.frame.y};
  });
}

AxAnswer<Size> FakeAccessibleText::element_size(const AxElement& element) {
  world_.call("element_size");
  return answer(element, &FakeApp::AxAnswers::size, [](const FakeApp& app) -> AxAnswer<Size> {
    if (app.kind != FakeWorld::AppKind::TextField) return unsupported();
    return Size{app.frame.width, app.frame.height};
  });
}

void FakeAccessibleText::on_focused_element_query(std::function<void()> hook) {
  auto world = world_.lock();
  focused_element_hook_ = std::move(hook);
}

void FakeAccessibleText::refuse_inserts_after_delete(bool refuse) {
  auto world = world_.lock();
  refuse_inserts_ = refuse;
}

void FakeAccessibleText::time_out_writes(TimedOutWrite mode) {
  auto world = world_.lock();
  timed_out_ = mode;
}

void FakeAccessibleText::land_writes_late(std::chrono::milliseconds delay) {
  auto world = world_.lock();
  write_delay_ = delay;
}

}  // namespace velto
