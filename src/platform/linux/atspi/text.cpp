#include "platform/linux/atspi/text.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <variant>

#include "platform/linux/atspi/bus.hpp"
#include "platform/linux/atspi/thread.hpp"

namespace velto::atspi {
namespace {

// AT-SPI's numbers for what the questions look at (its states and roles are
// bit and enum positions fixed by the protocol).
constexpr unsigned kStateActive = 1;
constexpr unsigned kStateEditable = 7;
constexpr unsigned kStateFocused = 12;
constexpr guint32 kRolePasswordText = 40;
constexpr guint32 kCoordScreen = 0;

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kEditableText = "org.a11y.atspi.EditableText";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kValue = "org.a11y.atspi.Value";
constexpr const char* kFocusEvent = "object:state-changed:focused";
const Object kRegistry{"org.a11y.atspi.Registry", "/org/a11y/atspi/registry"};

// The interfaces an element offers, as told once when it is handed out.
enum Interfaces : unsigned {
  kHasText = 1u << 0,
  kHasEditableText = 1u << 1,
  kHasComponent = 1u << 2,
  kHasValue = 1u << 3,
};

// What an AxElement's handle holds: immutable once made, so it may be
// copied and released on any thread.
struct Element {
  Object object;
  unsigned interfaces = 0;
};

std::unexpected<AxError> ax_error(int code) { return std::unexpected(AxError{code}); }

// An object reference, "(so)", in a reply of one.
std::optional<Object> object_in(GVariant* reply) {
  if (!g_variant_is_of_type(reply, G_VARIANT_TYPE("((so))"))) return std::nullopt;
  const gchar* bus = nullptr;
  const gchar* path = nullptr;
  g_variant_get(reply, "((&s&o))", &bus, &path);
  // A null reference: no object.
  if (std::string_view(path) == "/org/a11y/atspi/null") return std::nullopt;
  return Object{bus, path};
}

// A rectangle, as four integers or one structure of them.
std::optional<Rect> rect_in(GVariant* reply) {
  gint32 x = 0, y = 0, w = 0, h = 0;
  if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(iiii)")))
    g_variant_get(reply, "(iiii)", &x, &y, &w, &h);
  else if (g_variant_is_of_type(reply, G_VARIANT_TYPE("((iiii))")))
    g_variant_get(reply, "((iiii))", &x, &y, &w, &h);
  else
    return std::nullopt;
  return Rect{double(x), double(y), double(w), double(h)};
}

// One integer, the reply's only value (signed or not, as toolkits differ).
std::optional<std::int64_t> int_in(GVariant* reply) {
  if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(i)"))) {
    gint32 v = 0;
    g_variant_get(reply, "(i)", &v);
    return v;
  }
  if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(u)"))) {
    guint32 v = 0;
    g_variant_get(reply, "(u)", &v);
    return v;
  }
  return std::nullopt;
}

bool bool_in(GVariant* reply) {
  gboolean v = FALSE;
  if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(b)"))) g_variant_get(reply, "(b)", &v);
  return v;
}

std::optional<std::string> string_in(GVariant* reply) {
  if (!g_variant_is_of_type(reply, G_VARIANT_TYPE("(s)"))) return std::nullopt;
  const gchar* s = nullptr;
  g_variant_get(reply, "(&s)", &s);
  return std::string(s);
}

// The selection of a text object as ordered offsets; empty when there is none.
struct Selection {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool empty() const { return end <= start; }
};

}  // namespace

struct AccessibleText::State {
  Options options;
  // Touched only on the accessibility thread.
  std::optional<Bus> bus;
  guint focus_subscription = 0;
  std::optional<Object> focused;
  std::map<std::string, std::int64_t> process_ids;  // bus names are never reused
  std::chrono::steady_clock::time_point next_connect{};
  // The state itself, for the focus events' callback (which may come after
  // the last AccessibleText is gone, until the subscription's end).
  std::weak_ptr<State> self;

  std::chrono::milliseconds call_timeout() const { return options.call_bound * 2 / 3; }

  // Runs fn on the accessibility thread and waits for it, at most the call
  // bound; its calls give up by then too. nullopt when the call did not
  // finish in time. A call still queued when the caller stops waiting never
  // runs (a write the caller took for failed must not land later, after it
  // pasted instead); one already running finishes, asking nothing more.
  // `cancel_when_late` false: it runs anyway (the release must happen).
  template <typename T>
  std::optional<T> on_thread(std::function<T()> fn, bool cancel_when_late = true) {
    enum Stage : int { kQueued, kRunning, kAbandoned };
    struct Job {
      std::function<T()> fn;
      std::optional<T> answer;  // written before the hand-over counts as finished, read only then
      std::atomic<int> stage{kQueued};
      std::chrono::steady_clock::time_point deadline;
    };
    auto job = std::make_shared<Job>();
    job->fn = std::move(fn);
    job->deadline = std::chrono::steady_clock::now() + options.call_bound;
    const bool finished = AccessibilityThread::instance().run_within(
        [job, cancel_when_late] {
          int queued = kQueued;
          if (!job->stage.compare_exchange_strong(queued, kRunning)) return;  // abandoned
          // A job that must run gets its calls' own timeouts when it is late.
          Deadline deadline(cancel_when_late ? job->deadline : std::chrono::steady_clock::time_point::max());
          job->answer = job->fn();
        },
        options.call_bound);
    if (!finished) {
      if (cancel_when_late) {
        int queued = kQueued;
        job->stage.compare_exchange_strong(queued, kAbandoned);
      }
      return std::nullopt;
    }
    if (!job->answer) return std::nullopt;  // abandoned before it ran
    return std::move(*job->answer);
  }

  // Accessibility thread: connects to the accessibility bus (again, after
  // it went away) and starts following focus there.
  bool ensure_connected() {
    if (bus && !bus->closed()) return true;
    if (bus) {
      std::fprintf(stderr, "[Accessibility] The accessibility bus went away; connecting again\n");
      disconnect();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < next_connect) return false;  // a failed try is not repeated at once
    auto connected = Bus::connect(call_timeout());
    if (!connected) {
      std::fprintf(stderr, "[Accessibility] The AT-SPI accessibility bus is not reachable (%s)\n",
                   connected.error().c_str());
      next_connect = now + std::chrono::seconds(2);
      return false;
    }
    bus.emplace(std::move(*connected));
    follow_focus();
    return true;
  }

  // Focus events come to this thread's context (it was thread-default when
  // the subscription was made); the registry is asked to have applications
  // send them.
  void follow_focus() {
    auto* weak = new std::weak_ptr<State>(self);
    focus_subscription = g_dbus_connection_signal_subscribe(
        bus->connection(), nullptr, "org.a11y.atspi.Event.Object", "StateChanged", nullptr, "focused",
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
          if (auto state = static_cast<std::weak_ptr<State>*>(data)->lock())
            state->on_focus_event(sender, path, parameters);
        },
        weak, [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
    // The registry's signature has grown over time: the newest first.
    auto registered = bus->call(kRegistry, "org.a11y.atspi.Registry", "RegisterEvent",
                                g_variant_new("(s@ass)", kFocusEvent, g_variant_new_strv(nullptr, 0), ""));
    if (!registered && registered.error() != AxError::kNoAnswerInTime)
      registered = bus->call(kRegistry, "org.a11y.atspi.Registry", "RegisterEvent", g_variant_new("(s)", kFocusEvent));
    if (!registered)
      std::fprintf(stderr, "[Accessibility] Cannot follow focus events (AXError: %d)\n", registered.error());
  }

  void disconnect() {
    if (!bus) return;
    if (focus_subscription) g_dbus_connection_signal_unsubscribe(bus->connection(), focus_subscription);
    focus_subscription = 0;
    if (!bus->closed()) {
      // Applications stop sending the events; closing the connection below
      // would make the registry forget them too, had this been refused.
      (void)bus->call(kRegistry, "org.a11y.atspi.Registry", "DeregisterEvent", g_variant_new("(ss)", kFocusEvent, ""));
    }
    bus.reset();
    focused.reset();
    process_ids.clear();
  }

  void on_focus_event(const gchar* sender, const gchar* path, GVariant* parameters) {
    if (!sender || !path || g_variant_n_children(parameters) < 2) return;
    GVariant* detail1 = g_variant_get_child_value(parameters, 1);
    const bool gained = g_variant_is_of_type(detail1, G_VARIANT_TYPE_INT32)    ? g_variant_get_int32(detail1) != 0
                        : g_variant_is_of_type(detail1, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(detail1) != 0
                                                                               : false;
    g_variant_unref(detail1);
    Object source{sender, path};
    if (gained) {
      focused = std::move(source);
    } else if (focused == source) {
      focused.reset();
    }
  }

  AxAnswer<bool> has_state(const Object& object, unsigned state) {
    auto reply = bus->call(object, kAccessible, "GetState", nullptr);
    if (!reply) return ax_error(reply.error());
    if (!g_variant_is_of_type(reply->get(), G_VARIANT_TYPE("(au)"))) return ax_error(AxError::kCannotComplete);
    GVariant* words = g_variant_get_child_value(reply->get(), 0);
    gsize count = 0;
    const auto* bits = static_cast<const guint32*>(g_variant_get_fixed_array(words, &count, sizeof(guint32)));
    const bool yes = state / 32 < count && (bits[state / 32] >> (state % 32)) & 1u;
    g_variant_unref(words);
    return yes;
  }

  std::int64_t child_count(const Object& object) {
    auto value = bus->property(object, kAccessible, "ChildCount");
    if (!value || !g_variant_is_of_type(value->get(), G_VARIANT_TYPE_INT32)) return 0;
    return g_variant_get_int32(value->get());
  }

  std::optional<Object> child_at(const Object& object, std::int64_t index) {
    auto reply = bus->call(object, kAccessible, "GetChildAtIndex", g_variant_new("(i)", static_cast<gint32>(index)));
    if (!reply) return std::nullopt;
    return object_in(reply->get());
  }

  std::int64_t process_id(const std::string& name) {
    if (auto known = process_ids.find(name); known != process_ids.end()) return known->second;
    auto pid = bus->process_id(name);
    if (!pid) return 0;
    process_ids.emplace(name, *pid);
    return *pid;
  }

  // Finds the focused object under the active window when no focus event has
  // told us (focus given before we started listening). An application that
  // does not answer is passed over.
  std::optional<Object> search_focused() {
    const Object desktop = desktop_object();
    int budget = 3000;  // objects visited at most
    const std::int64_t apps = child_count(desktop);
    for (std::int64_t a = 0; a < apps && budget > 0; ++a) {
      const auto app = child_at(desktop, a);
      if (!app || process_id(app->bus) == ::getpid()) continue;
      const std::int64_t windows = child_count(*app);
      for (std::int64_t w = 0; w < windows && budget > 0; ++w) {
        const auto window = child_at(*app, w);
        if (!window) continue;
        auto active = has_state(*window, kStateActive);
        if (active && *active) {
          if (auto found = search_under(*window, budget)) return found;
        }
      }
    }
    return std::nullopt;
  }

  std::optional<Object> search_under(const Object& object, int& budget) {
    if (--budget < 0) return std::nullopt;
    auto focused_here = has_state(object, kStateFocused);
    if (!focused_here) return std::nullopt;  // it does not answer: nothing under it will
    if (*focused_here) return object;
    const std::int64_t children = child_count(object);
    for (std::int64_t i = 0; i < children && i < 500 && budget > 0; ++i) {
      if (auto child = child_at(object, i)) {
        if (auto found = search_under(*child, budget)) return found;
      }
    }
    return std::nullopt;
  }

  AxAnswer<unsigned> interfaces_of(const Object& object) {
    auto reply = bus->call(object, kAccessible, "GetInterfaces", nullptr);
    if (!reply) return ax_error(reply.error());
    if (!g_variant_is_of_type(reply->get(), G_VARIANT_TYPE("(as)"))) return ax_error(AxError::kCannotComplete);
    GVariant* names = g_variant_get_child_value(reply->get(), 0);
    unsigned found = 0;
    GVariantIter iter;
    g_variant_iter_init(&iter, names);
    const gchar* name = nullptr;
    while (g_variant_iter_next(&iter, "&s", &name)) {
      const std::string_view n(name);
      if (n == kText) found |= kHasText;
      if (n == kEditableText) found |= kHasEditableText;
      if (n == kComponent) found |= kHasComponent;
      if (n == kValue) found |= kHasValue;
    }
    g_variant_unref(names);
    return found;
  }

  AxAnswer<AxElement> focused_now() {
    if (!ensure_connected()) return ax_error(AxError::kApiDisabled);
    if (focused) {
      // An application that does not answer now is told apart from one
      // whose focus has gone: the caller must not press keys into it.
      auto still = has_state(*focused, kStateFocused);
      if (!still && still.error().code == AxError::kNoAnswerInTime) return ax_error(AxError::kNoAnswerInTime);
      if (!still || !*still) focused.reset();
    }
    if (!focused) focused = search_focused();
    if (!focused) return ax_error(AxError::kNoValue);
    // Our own windows: answered by the program's main thread, which this
    // must never wait on.
    if (process_id(focused->bus) == ::getpid()) return ax_error(AxError::kNoValue);
    auto interfaces = interfaces_of(*focused);
    if (!interfaces) return std::unexpected(interfaces.error());
    return AxElement{std::make_shared<Element>(Element{*focused, *interfaces})};
  }

  // Accessibility thread: the questions, answered from the object's interfaces.
  Selection selection_of(const Object& object) {
    Selection selection;  // an unreadable selection counts as none
    auto count = bus->call(object, kText, "GetNSelections", nullptr);
    if (!count || int_in(count->get()).value_or(0) <= 0) return selection;
    auto range = bus->call(object, kText, "GetSelection", g_variant_new("(i)", 0));
    if (!range || !g_variant_is_of_type(range->get(), G_VARIANT_TYPE("(ii)"))) return selection;
    gint32 start = 0, end = 0;
    g_variant_get(range->get(), "(ii)", &start, &end);
    selection.start = std::min(start, end);
    selection.end = std::max(start, end);
    return selection;
  }

  AxAnswer<std::string> text_between(const Object& object, std::int64_t start, std::int64_t end) {
    auto reply = bus->call(object, kText, "GetText",
                           g_variant_new("(ii)", static_cast<gint32>(start), static_cast<gint32>(end)));
    if (!reply) return ax_error(reply.error());
    auto text = string_in(reply->get());
    if (!text) return ax_error(AxError::kCannotComplete);
    return *text;
  }

  AxAnswer<std::string> read_selected_text(const Element& element) {
    if (!(element.interfaces & kHasText)) return ax_error(AxError::kAttributeUnsupported);
    const Selection selection = selection_of(element.object);
    if (selection.empty()) return std::string();
    return text_between(element.object, selection.start, selection.end);
  }

  AxAnswer<std::string> read_text_value(const Element& element) {
    if (!(element.interfaces & kHasText)) {
      // A control with a value but no text (a check box, a slider): a number.
      if (!(element.interfaces & kHasValue)) return ax_error(AxError::kAttributeUnsupported);
      auto value = bus->property(element.object, kValue, "CurrentValue");
      if (!value) return ax_error(value.error());
      return std::unexpected(AxError::of_other_kind());
    }
    return text_between(element.object, 0, -1);
  }

  AxAnswer<TextRange> read_selected_range(const Element& element) {
    if (!(element.interfaces & kHasText)) return ax_error(AxError::kAttributeUnsupported);
    Selection selection = selection_of(element.object);
    if (selection.empty()) {
      auto caret = bus->property(element.object, kText, "CaretOffset");
      if (!caret) return ax_error(caret.error());
      if (!g_variant_is_of_type(caret->get(), G_VARIANT_TYPE_INT32)) return ax_error(AxError::kCannotComplete);
      selection.start = selection.end = g_variant_get_int32(caret->get());
    }
    return TextRange{selection.start, selection.end - selection.start};
  }

  AxAnswer<Rect> read_bounds(const Element& element, const TextRange& range) {
    if (!(element.interfaces & kHasText)) return ax_error(AxError::kParameterizedAttributeUnsupported);
    const auto start = static_cast<gint32>(range.location);
    auto reply =
        range.length == 0
            ? bus->call(element.object, kText, "GetCharacterExtents", g_variant_new("(iu)", start, kCoordScreen))
            : bus->call(element.object, kText, "GetRangeExtents",
                        g_variant_new("(iiu)", start, start + static_cast<gint32>(range.length), kCoordScreen));
    if (!reply) return ax_error(reply.error());
    auto bounds = rect_in(reply->get());
    if (!bounds) return ax_error(AxError::kCannotComplete);
    return *bounds;
  }

  AxAnswer<bool> read_editable(const Element& element) {
    if (!(element.interfaces & kHasEditableText) || !(element.interfaces & kHasText)) return false;
    return has_state(element.object, kStateEditable);
  }

  // GTK's entries with visibility off, Chromium's and Firefox's
  // <input type=password> and Qt's password echo modes all answer the role
  // password text.
  AxAnswer<bool> read_hides_text(const Element& element) {
    auto reply = bus->call(element.object, kAccessible, "GetRole", nullptr);
    if (!reply) return ax_error(reply.error());
    auto role = int_in(reply->get());
    if (!role) return ax_error(AxError::kCannotComplete);
    return *role == kRolePasswordText;
  }

  AxAnswer<std::string> read_range(const Element& element, const TextRange& range) {
    if (!(element.interfaces & kHasText)) return ax_error(AxError::kAttributeUnsupported);
    if (range.location < 0 || range.length < 0) return ax_error(AxError::kIllegalArgument);
    return text_between(element.object, range.location, range.location + range.length);
  }

  // Whether the application answers now. A change sent to one that does
  // not would wait in its queue and be made when it wakes, after the caller
  // took the change for failed (and pasted the answer instead).
  std::expected<void, AxError> answers(const Object& object) {
    auto pong = bus->call(object.bus, object.path, "org.freedesktop.DBus.Peer", "Ping", nullptr);
    if (!pong && pong.error() == AxError::kNoAnswerInTime) return ax_error(AxError::kNoAnswerInTime);
    return {};  // an answer, even a refusal, comes from a live application
  }

  // Inserts the text before the range, then deletes the range (the
  // toolkits take the insert's length in bytes), and puts the caret after the
  // new text. In this order a refused step never leaves the element without
  // the user's text: a refused insert changed nothing, and after a refused
  // delete the inserted text is taken out again.
  std::expected<void, AxError> write_range(const Element& element, const TextRange& range, const std::string& text) {
    if (!(element.interfaces & kHasEditableText)) return ax_error(AxError::kAttributeUnsupported);
    const Object& object = element.object;
    if (auto live = answers(object); !live) return live;
    const auto start = static_cast<gint32>(range.location);
    const auto characters = static_cast<gint32>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())));
    if (!text.empty()) {
      auto inserted = bus->call(object, kEditableText, "InsertText",
                                g_variant_new("(isi)", start, text.c_str(), static_cast<gint32>(text.size())));
      if (!inserted) return ax_error(inserted.error());
      if (!bool_in(inserted->get())) return ax_error(AxError::kCannotComplete);
    }
    if (range.length > 0) {
      const gint32 from = start + characters;
      auto deleted = bus->call(object, kEditableText, "DeleteText",
                               g_variant_new("(ii)", from, from + static_cast<gint32>(range.length)));
      if (!deleted || !bool_in(deleted->get())) {
        const int code = deleted ? AxError::kCannotComplete : deleted.error();
        if (characters > 0)
          (void)bus->call(object, kEditableText, "DeleteText", g_variant_new("(ii)", start, start + characters));
        return ax_error(code);
      }
    }
    if (element.interfaces & kHasText) {
      // The text is in place; a caret left elsewhere is no failure.
      (void)bus->call(object, kText, "SetCaretOffset", g_variant_new("(i)", start + characters));
    }
    return {};
  }

  AxAnswer<std::int64_t> read_process_id(const Element& element) { return process_id(element.object.bus); }

  AxAnswer<Application> read_application(const Element& element) {
    Application application{{}, process_id(element.object.bus)};
    // A nameless application is still the process.
    if (auto reply = bus->call(element.object, kAccessible, "GetApplication", nullptr)) {
      if (auto app = object_in(reply->get())) {
        auto name = bus->property(*app, kAccessible, "Name");
        if (name && g_variant_is_of_type(name->get(), G_VARIANT_TYPE_STRING))
          application.name = g_variant_get_string(name->get(), nullptr);
      }
    }
    return application;
  }

  // The object's frame on screen, from its component interface.
  AxAnswer<Rect> read_extents(const Element& element) {
    if (!(element.interfaces & kHasComponent)) return ax_error(AxError::kAttributeUnsupported);
    auto reply = bus->call(element.object, kComponent, "GetExtents", g_variant_new("(u)", kCoordScreen));
    if (!reply) return ax_error(reply.error());
    auto frame = rect_in(reply->get());
    if (!frame) return ax_error(AxError::kCannotComplete);
    return *frame;
  }
};

AccessibleText::AccessibleText(Options options) : relative_to_(options.relative_to), state_(std::make_shared<State>()) {
  state_->options = options;
  state_->self = state_;
}

AccessibleText::~AccessibleText() {
  // Stop following focus and close the connection, on the thread that owns them.
  auto state = state_;
  state->on_thread<bool>(
      [state] {
        state->disconnect();
        return true;
      },
      false);
}

AxAnswer<AxElement> AccessibleText::focused_element() {
  auto state = state_;
  auto r = state->on_thread<AxAnswer<AxElement>>([state] { return state->focused_now(); });
  if (!r) return ax_error(AxError::kNoAnswerInTime);
  return *r;
}

template <typename T, typename Question>
AxAnswer<T> AccessibleText::ask(const AxElement& element, Question question) {
  if (!element.handle) return ax_error(AxError::kInvalidElement);
  auto handle = element.handle;
  auto state = state_;
  auto r = state->on_thread<AxAnswer<T>>([state, handle, question]() -> AxAnswer<T> {
    if (!state->ensure_connected()) return ax_error(AxError::kApiDisabled);
    return question(*state, *static_cast<const Element*>(handle.get()));
  });
  if (!r) return ax_error(AxError::kNoAnswerInTime);
  return *r;
}

AxAnswer<std::string> AccessibleText::selected_text(const AxElement& element) {
  return ask<std::string>(element, [](State& s, const Element& e) { return s.read_selected_text(e); });
}

AxAnswer<std::string> AccessibleText::text_value(const AxElement& element) {
  return ask<std::string>(element, [](State& s, const Element& e) { return s.read_text_value(e); });
}

AxAnswer<TextRange> AccessibleText::selected_range(const AxElement& element) {
  return ask<TextRange>(element, [](State& s, const Element& e) { return s.read_selected_range(e); });
}

Rect range_in_element_frame(const Rect& range, const Rect& element) {
  const auto on = [&](double x, double y) {
    return element.x <= x && x <= element.x + element.width && element.y <= y && y <= element.y + element.height;
  };
  if (element.width <= 0 || element.height <= 0 || on(range.x, range.y)) return range;
  const Rect moved{range.x + element.x, range.y + element.y, range.width, range.height};
  return on(moved.x, moved.y) ? moved : range;
}

AxAnswer<Rect> AccessibleText::bounds_for_range(const AxElement& element, const TextRange& range) {
  auto bounds = ask<Rect>(element, [range](State& s, const Element& e) { return s.read_bounds(e, range); });
  if (!bounds) return bounds;
  if (auto frame = ask<Rect>(element, [](State& s, const Element& e) { return s.read_extents(e); }))
    *bounds = range_in_element_frame(*bounds, *frame);
  auto origin = origin_of(element);
  if (!origin) return std::unexpected(origin.error());
  return Rect{bounds->x + origin->x, bounds->y + origin->y, bounds->width, bounds->height};
}

AxAnswer<bool> AccessibleText::text_is_editable(const AxElement& element) {
  return ask<bool>(element, [](State& s, const Element& e) { return s.read_editable(e); });
}

AxAnswer<bool> AccessibleText::hides_its_text(const AxElement& element) {
  return ask<bool>(element, [](State& s, const Element& e) { return s.read_hides_text(e); });
}

AxAnswer<std::string> AccessibleText::text_in_range(const AxElement& element, const TextRange& range) {
  return ask<std::string>(element, [range](State& s, const Element& e) { return s.read_range(e, range); });
}

std::expected<void, AxError> AccessibleText::replace_text(const AxElement& element, const TextRange& range,
                                                          const std::string& text) {
  auto written = ask<std::monostate>(element, [range, text](State& s, const Element& e) -> AxAnswer<std::monostate> {
    auto done = s.write_range(e, range, text);
    if (!done) return std::unexpected(done.error());
    return std::monostate{};
  });
  if (!written) return std::unexpected(written.error());
  return {};
}

AxAnswer<Point> AccessibleText::element_position(const AxElement& element) {
  auto frame = ask<Rect>(element, [](State& s, const Element& e) { return s.read_extents(e); });
  if (!frame) return std::unexpected(frame.error());
  auto origin = origin_of(element);
  if (!origin) return std::unexpected(origin.error());
  return Point{frame->x + origin->x, frame->y + origin->y};
}

AxAnswer<AccessibleText::Application> AccessibleText::focused_application() {
  auto element = focused_element();
  if (!element) return std::unexpected(element.error());
  return ask<Application>(*element, [](State& s, const Element& e) { return s.read_application(e); });
}

AxAnswer<Size> AccessibleText::element_size(const AxElement& element) {
  auto frame = ask<Rect>(element, [](State& s, const Element& e) { return s.read_extents(e); });
  if (!frame) return std::unexpected(frame.error());
  return Size{frame->width, frame->height};
}

// Native Wayland toolkits (GTK, Qt, Chromium...) cannot know their window's
// place and answer relative to it (to its surface, shadows included): the
// window's place is added, when the element is of the window's process.
// Applications of an X11 window answer in X11 root coordinates, and Xwayland
// puts its outputs where the layout has them: nothing to add.
AxAnswer<Point> AccessibleText::origin_of(const AxElement& element) {
  if (relative_to_ == nullptr) return Point{};
  const std::optional<WindowPlace> window = relative_to_->frontmost_window();
  if (!window) return std::unexpected(AxError{AxError::kCannotComplete});
  auto pid = ask<std::int64_t>(element, [](State& s, const Element& e) { return s.read_process_id(e); });
  if (pid && *pid != 0 && window->pid != 0 && *pid != window->pid) {
    // Another application's element: where its window is, is unknown.
    return std::unexpected(AxError{AxError::kCannotComplete});
  }
  if (window->x11) return Point{};
  const Rect& surface = window->surface.value_or(window->frame);
  return Point{surface.x, surface.y};
}

}  // namespace velto::atspi
