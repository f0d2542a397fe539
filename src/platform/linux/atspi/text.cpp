#include "platform/linux/atspi/text.hpp"

#include <atspi/atspi.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "platform/linux/atspi/access.hpp"

namespace velto::atspi {
namespace {

// Jobs handed to the default main context's thread (AccessibleText::State::
// post_to_default_context). Made before main, so before any thread that
// reads it; never destroyed, as a job may still be queued at exit.
struct HandoverQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> jobs;
};
HandoverQueue* const g_handover = new HandoverQueue;

std::unexpected<AxError> ax_error(int code) { return std::unexpected(AxError{code}); }

// A failed D-Bus call: the object is gone, or the application did not answer.
int code_for(GError* error) {
  int code = AxError::kCannotComplete;
  if (error && std::strstr(error->message, "UnknownObject")) code = AxError::kInvalidElement;
  return code;
}

// The error of a failed call, and the GError released.
std::unexpected<AxError> failed(GError*& error) {
  const int code = code_for(error);
  g_clear_error(&error);
  return ax_error(code);
}

// The selection of a text object as ordered offsets; empty when there is none.
struct Selection {
  gint start = 0;
  gint end = 0;
  bool empty() const { return end <= start; }
};
Selection selection_of(AtspiText* text) {
  Selection selection;
  GError* error = nullptr;
  if (atspi_text_get_n_selections(text, &error) > 0) {
    if (AtspiRange* range = atspi_text_get_selection(text, 0, &error)) {
      selection.start = std::min(range->start_offset, range->end_offset);
      selection.end = std::max(range->start_offset, range->end_offset);
      g_free(range);
    }
  }
  g_clear_error(&error);  // an unreadable selection counts as none
  return selection;
}

// The object's text interface, released when it goes out of scope.
struct TextInterface {
  explicit TextInterface(AtspiAccessible* object) : text(atspi_accessible_get_text_iface(object)) {}
  ~TextInterface() {
    if (text) g_object_unref(text);
  }
  TextInterface(const TextInterface&) = delete;
  TextInterface& operator=(const TextInterface&) = delete;
  AtspiText* text;
};

}  // namespace

// libatspi connects once per process and cannot connect again after a
// failure (its calls then abort the process), so the outcome is kept here.
// Touched only on the thread that iterates the default main context.
bool g_init_tried = false;
bool g_init_ok = false;

struct AccessibleText::State {
  Options options;
  // Touched only on the thread that iterates the default main context.
  bool listening = false;
  AtspiAccessible* focused = nullptr;
  AtspiEventListener* listener = nullptr;
  // The loop this class runs when nothing else iterates the default context.
  GMainLoop* own_loop = nullptr;
  std::thread loop_thread;

  // Hands a job to the default main context's thread. The jobs go through a
  // queue under a lock of this program's own rather than inside GLib's
  // sources, so what a job holds is handed over visibly (to the thread
  // sanitizer too, which cannot see GLib's own locks). The queue lives as
  // long as the process: a job may still be queued at exit.
  static void post_to_default_context(std::function<void()> job) {
    HandoverQueue* queue = g_handover;
    {
      std::lock_guard lock(queue->mutex);
      queue->jobs.push_back(std::move(job));
    }
    g_main_context_invoke(
        g_main_context_default(),
        [](gpointer) -> gboolean {
          for (;;) {
            std::function<void()> next;
            {
              std::lock_guard lock(g_handover->mutex);
              if (g_handover->jobs.empty()) return G_SOURCE_REMOVE;
              next = std::move(g_handover->jobs.front());
              g_handover->jobs.pop_front();
            }
            next();
          }
        },
        nullptr);
  }

  // Runs fn on the default main context's thread and waits for it, at most
  // the call bound. nullopt when the call did not finish in time. A call
  // still queued when the caller stops waiting never runs (a write the
  // caller took for failed must not land later, after it pasted instead);
  // one already running finishes. `cancel_when_late` false: it runs anyway
  // (the listener's release must happen).
  template <typename T>
  std::optional<T> on_loop(std::function<T()> fn, bool cancel_when_late = true) {
    GMainContext* context = g_main_context_default();
    if (g_main_context_is_owner(context)) return fn();
    enum Stage : int { kQueued, kRunning, kAbandoned };
    struct Job {
      std::function<T()> fn;
      std::promise<T> done;
      std::atomic<int> stage{kQueued};
    };
    auto shared = std::make_shared<Job>();
    shared->fn = std::move(fn);
    auto future = shared->done.get_future();
    post_to_default_context([shared] {
      int queued = kQueued;
      if (!shared->stage.compare_exchange_strong(queued, kRunning)) return;  // abandoned
      shared->done.set_value(shared->fn());
    });
    if (future.wait_for(options.call_bound) != std::future_status::ready) {
      if (cancel_when_late) {
        int queued = kQueued;
        shared->stage.compare_exchange_strong(queued, kAbandoned);
      }
      return std::nullopt;
    }
    return future.get();
  }

  // Loop thread: connects to the accessibility bus and starts following focus.
  bool ensure_init() {
    if (!g_init_tried) {
      if (!bus_reachable()) {
        std::fprintf(stderr, "[Accessibility] The AT-SPI accessibility bus is not reachable\n");
        return false;  // tried again next time: the bus may come up later
      }
      g_init_tried = true;
      const int rc = atspi_init();
      g_init_ok = (rc == 0 || rc == 1) && atspi_get_a11y_bus() != nullptr;
      if (!g_init_ok)
        std::fprintf(stderr,
                     "[Accessibility] Cannot connect to the AT-SPI accessibility bus (code %d); "
                     "accessibility stays off until the program restarts\n",
                     rc);
      else
        atspi_set_timeout(static_cast<gint>(options.call_bound.count() * 2 / 3), 15000);
    }
    if (!g_init_ok) return false;
    if (listening) return true;
    listening = true;
    listener = atspi_event_listener_new(
        [](AtspiEvent* event, void* data) {
          static_cast<State*>(data)->on_focus_event(event);
          g_boxed_free(ATSPI_TYPE_EVENT, event);
        },
        this, nullptr);
    GError* error = nullptr;
    if (!atspi_event_listener_register(listener, "object:state-changed:focused", &error)) {
      std::fprintf(stderr, "[Accessibility] Cannot follow focus events: %s\n",
                   error ? error->message : "unknown error");
      g_clear_error(&error);
    }
    return true;
  }

  void on_focus_event(AtspiEvent* event) {
    if (!event->source) return;
    if (event->detail1) {
      set_focused(event->source);
    } else if (event->source == focused) {
      set_focused(nullptr);
    }
  }

  void set_focused(AtspiAccessible* object) {
    if (object) g_object_ref(object);
    if (focused) g_object_unref(focused);
    focused = object;
  }

  static bool has_state(AtspiAccessible* object, AtspiStateType state) {
    AtspiStateSet* set = atspi_accessible_get_state_set(object);
    if (!set) return false;
    bool yes = atspi_state_set_contains(set, state);
    g_object_unref(set);
    return yes;
  }

  // Finds the focused object under the active window when no focus event has
  // told us (focus given before we started listening).
  AtspiAccessible* search_focused() {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return nullptr;
    AtspiAccessible* found = nullptr;
    int budget = 3000;  // objects visited at most
    GError* error = nullptr;
    const int apps = atspi_accessible_get_child_count(desktop, &error);
    g_clear_error(&error);
    for (int a = 0; a < apps && !found && budget > 0; ++a) {
      AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, a, &error);
      g_clear_error(&error);
      if (!app) continue;
      const int windows = atspi_accessible_get_child_count(app, &error);
      g_clear_error(&error);
      for (int w = 0; w < windows && !found && budget > 0; ++w) {
        AtspiAccessible* window = atspi_accessible_get_child_at_index(app, w, &error);
        g_clear_error(&error);
        if (!window) continue;
        if (has_state(window, ATSPI_STATE_ACTIVE)) found = search_under(window, budget);
        g_object_unref(window);
      }
      g_object_unref(app);
    }
    g_object_unref(desktop);
    return found;
  }

  AtspiAccessible* search_under(AtspiAccessible* object, int& budget) {
    if (--budget < 0) return nullptr;
    if (has_state(object, ATSPI_STATE_FOCUSED)) return static_cast<AtspiAccessible*>(g_object_ref(object));
    GError* error = nullptr;
    const int children = atspi_accessible_get_child_count(object, &error);
    g_clear_error(&error);
    for (int i = 0; i < children && i < 500 && budget > 0; ++i) {
      AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, &error);
      g_clear_error(&error);
      if (!child) continue;
      AtspiAccessible* found = search_under(child, budget);
      g_object_unref(child);
      if (found) return found;
    }
    return nullptr;
  }

  std::expected<AxElement, AxError> focused_now() {
    if (!ensure_init()) return ax_error(AxError::kApiDisabled);
    if (focused && !has_state(focused, ATSPI_STATE_FOCUSED)) set_focused(nullptr);
    if (!focused) {
      if (AtspiAccessible* found = search_focused()) {
        set_focused(found);
        g_object_unref(found);
      }
    }
    if (!focused) return ax_error(AxError::kNoValue);
    GError* error = nullptr;
    guint pid = atspi_accessible_get_process_id(focused, &error);
    g_clear_error(&error);
    // Our own windows: this thread would have to answer its own call.
    if (pid == static_cast<guint>(::getpid())) return ax_error(AxError::kNoValue);
    g_object_ref(focused);
    return AxElement{std::shared_ptr<void>(focused, [](void* p) {
      // Release on the loop thread, where libatspi may be used.
      g_main_context_invoke(
          g_main_context_default(),
          [](gpointer data) -> gboolean {
            g_object_unref(data);
            return G_SOURCE_REMOVE;
          },
          p);
    })};
  }

  // Loop thread: the questions, answered from the object's interfaces.
  static AxAnswer<std::string> read_selected_text(AtspiAccessible* object) {
    TextInterface iface(object);
    if (!iface.text) return ax_error(AxError::kAttributeUnsupported);
    const Selection selection = selection_of(iface.text);
    if (selection.empty()) return std::string();
    GError* error = nullptr;
    gchar* part = atspi_text_get_text(iface.text, selection.start, selection.end, &error);
    if (error) {
      g_free(part);
      return failed(error);
    }
    std::string selected = part ? part : "";
    g_free(part);
    return selected;
  }

  static AxAnswer<std::string> read_text_value(AtspiAccessible* object) {
    GError* error = nullptr;
    TextInterface iface(object);
    if (!iface.text) {
      // A control with a value but no text (a check box, a slider): a number.
      AtspiValue* value = atspi_accessible_get_value_iface(object);
      if (!value) return ax_error(AxError::kAttributeUnsupported);
      atspi_value_get_current_value(value, &error);
      g_object_unref(value);
      if (error) return failed(error);
      return std::unexpected(AxError::of_other_kind());
    }
    gchar* all = atspi_text_get_text(iface.text, 0, -1, &error);
    if (!all) return failed(error);
    std::string text = all;
    g_free(all);
    g_clear_error(&error);
    return text;
  }

  static AxAnswer<TextRange> read_selected_range(AtspiAccessible* object) {
    TextInterface iface(object);
    if (!iface.text) return ax_error(AxError::kAttributeUnsupported);
    Selection selection = selection_of(iface.text);
    if (selection.empty()) {
      GError* error = nullptr;
      selection.start = selection.end = atspi_text_get_caret_offset(iface.text, &error);
      if (error) return failed(error);
    }
    return TextRange{selection.start, selection.end - selection.start};
  }

  static AxAnswer<Rect> read_bounds(AtspiAccessible* object, const TextRange& range) {
    TextInterface iface(object);
    if (!iface.text) return ax_error(AxError::kParameterizedAttributeUnsupported);
    GError* error = nullptr;
    const gint start = static_cast<gint>(range.location);
    AtspiRect* rect = range.length == 0
                          ? atspi_text_get_character_extents(iface.text, start, ATSPI_COORD_TYPE_SCREEN, &error)
                          : atspi_text_get_range_extents(iface.text, start, start + static_cast<gint>(range.length),
                                                         ATSPI_COORD_TYPE_SCREEN, &error);
    if (!rect) return failed(error);
    Rect bounds{double(rect->x), double(rect->y), double(rect->width), double(rect->height)};
    g_free(rect);
    return bounds;
  }

  static AxAnswer<bool> read_editable(AtspiAccessible* object) {
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(object);
    if (!editable) return false;
    g_object_unref(editable);
    TextInterface iface(object);
    return iface.text != nullptr && has_state(object, ATSPI_STATE_EDITABLE);
  }

  // GTK's entries with visibility off, Chromium's and Firefox's
  // <input type=password> and Qt's password echo modes all answer the role
  // password text.
  static AxAnswer<bool> read_hides_text(AtspiAccessible* object) {
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(object, &error);
    if (error) return failed(error);
    return role == ATSPI_ROLE_PASSWORD_TEXT;
  }

  static AxAnswer<std::string> read_range(AtspiAccessible* object, const TextRange& range) {
    TextInterface iface(object);
    if (!iface.text) return ax_error(AxError::kAttributeUnsupported);
    if (range.location < 0 || range.length < 0) return ax_error(AxError::kIllegalArgument);
    GError* error = nullptr;
    const gint start = static_cast<gint>(range.location);
    gchar* part = atspi_text_get_text(iface.text, start, start + static_cast<gint>(range.length), &error);
    if (error) {
      g_free(part);
      return failed(error);
    }
    std::string text = part ? part : "";
    g_free(part);
    return text;
  }

  // Inserts the text before the range, then deletes the range (the
  // toolkits take the insert's length in bytes), and puts the caret after the
  // new text. In this order a refused step never leaves the element without
  // the user's text: a refused insert changed nothing, and after a refused
  // delete the inserted text is taken out again.
  static std::expected<void, AxError> write_range(AtspiAccessible* object, const TextRange& range,
                                                  const std::string& text) {
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(object);
    if (!editable) return ax_error(AxError::kAttributeUnsupported);
    const gint start = static_cast<gint>(range.location);
    const gint characters = static_cast<gint>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())));
    GError* error = nullptr;
    if (!text.empty()) {
      const bool inserted =
          atspi_editable_text_insert_text(editable, start, text.c_str(), static_cast<gint>(text.size()), &error);
      if (error || !inserted) {
        g_object_unref(editable);
        if (error) return failed(error);
        return ax_error(AxError::kCannotComplete);
      }
    }
    if (range.length > 0) {
      const gint from = start + characters;
      const bool deleted =
          atspi_editable_text_delete_text(editable, from, from + static_cast<gint>(range.length), &error);
      if (error || !deleted) {
        const int code = error ? code_for(error) : AxError::kCannotComplete;
        g_clear_error(&error);
        if (characters > 0) {
          (void)atspi_editable_text_delete_text(editable, start, start + characters, &error);
          g_clear_error(&error);
        }
        g_object_unref(editable);
        return ax_error(code);
      }
    }
    g_object_unref(editable);
    TextInterface iface(object);
    if (iface.text) {
      atspi_text_set_caret_offset(iface.text, start + characters, &error);
      g_clear_error(&error);  // the text is in place; a caret left elsewhere is no failure
    }
    return {};
  }

  static AxAnswer<std::int64_t> read_process_id(AtspiAccessible* object) {
    GError* error = nullptr;
    const guint pid = atspi_accessible_get_process_id(object, &error);
    if (error) return failed(error);
    return static_cast<std::int64_t>(pid);
  }

  static AxAnswer<Application> read_application(AtspiAccessible* object) {
    GError* error = nullptr;
    const guint pid = atspi_accessible_get_process_id(object, &error);
    if (error) return failed(error);
    Application application{{}, static_cast<std::int64_t>(pid)};
    if (AtspiAccessible* app = atspi_accessible_get_application(object, &error)) {
      if (gchar* name = atspi_accessible_get_name(app, &error)) {
        application.name = name;
        g_free(name);
      }
      g_object_unref(app);
    }
    g_clear_error(&error);  // a nameless application is still the process
    return application;
  }

  // The object's frame on screen, from its component interface.
  static AxAnswer<Rect> read_extents(AtspiAccessible* object) {
    AtspiComponent* component = atspi_accessible_get_component_iface(object);
    if (!component) return ax_error(AxError::kAttributeUnsupported);
    GError* error = nullptr;
    AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
    g_object_unref(component);
    if (!rect) return failed(error);
    Rect frame{double(rect->x), double(rect->y), double(rect->width), double(rect->height)};
    g_free(rect);
    return frame;
  }
};

AccessibleText::AccessibleText(Options options) : relative_to_(options.relative_to), state_(std::make_shared<State>()) {
  state_->options = options;
  if (options.run_own_main_loop) {
    state_->own_loop = g_main_loop_new(nullptr, FALSE);
    GMainLoop* loop = state_->own_loop;
    state_->loop_thread = std::thread([loop] { g_main_loop_run(loop); });
    while (!g_main_loop_is_running(loop)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

AccessibleText::~AccessibleText() {
  // Stop following focus before the state the listener points at goes away.
  auto state = state_;
  state->on_loop<bool>(
      [state] {
        if (state->listener) {
          atspi_event_listener_deregister(state->listener, "object:state-changed:focused", nullptr);
          g_object_unref(state->listener);
          state->listener = nullptr;
        }
        state->set_focused(nullptr);
        return true;
      },
      false);
  if (state_->own_loop) {
    g_main_loop_quit(state_->own_loop);
    state_->loop_thread.join();
    g_main_loop_unref(state_->own_loop);
  }
}

AxAnswer<AxElement> AccessibleText::focused_element() {
  auto state = state_;
  auto r = state->on_loop<AxAnswer<AxElement>>([state] { return state->focused_now(); });
  if (!r) return ax_error(AxError::kCannotComplete);
  return *r;
}

template <typename T, typename Question>
AxAnswer<T> AccessibleText::ask(const AxElement& element, Question question) {
  if (!element.handle) return ax_error(AxError::kInvalidElement);
  auto handle = element.handle;
  auto r = state_->on_loop<AxAnswer<T>>(
      [handle, question] { return question(static_cast<AtspiAccessible*>(handle.get())); });
  if (!r) return ax_error(AxError::kCannotComplete);
  return *r;
}

AxAnswer<std::string> AccessibleText::selected_text(const AxElement& element) {
  return ask<std::string>(element, &State::read_selected_text);
}

AxAnswer<std::string> AccessibleText::text_value(const AxElement& element) {
  return ask<std::string>(element, &State::read_text_value);
}

AxAnswer<TextRange> AccessibleText::selected_range(const AxElement& element) {
  return ask<TextRange>(element, &State::read_selected_range);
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
  auto bounds = ask<Rect>(element, [range](AtspiAccessible* object) { return State::read_bounds(object, range); });
  if (!bounds) return bounds;
  if (auto frame = ask<Rect>(element, &State::read_extents)) *bounds = range_in_element_frame(*bounds, *frame);
  auto origin = origin_of(element);
  if (!origin) return std::unexpected(origin.error());
  return Rect{bounds->x + origin->x, bounds->y + origin->y, bounds->width, bounds->height};
}

AxAnswer<bool> AccessibleText::text_is_editable(const AxElement& element) {
  return ask<bool>(element, &State::read_editable);
}

AxAnswer<bool> AccessibleText::hides_its_text(const AxElement& element) {
  return ask<bool>(element, &State::read_hides_text);
}

AxAnswer<std::string> AccessibleText::text_in_range(const AxElement& element, const TextRange& range) {
  return ask<std::string>(element, [range](AtspiAccessible* object) { return State::read_range(object, range); });
}

std::expected<void, AxError> AccessibleText::replace_text(const AxElement& element, const TextRange& range,
                                                          const std::string& text) {
  if (!element.handle) return ax_error(AxError::kInvalidElement);
  auto handle = element.handle;
  auto r = state_->on_loop<std::expected<void, AxError>>(
      [handle, range, text] { return State::write_range(static_cast<AtspiAccessible*>(handle.get()), range, text); });
  if (!r) return ax_error(AxError::kCannotComplete);
  return *r;
}

AxAnswer<Point> AccessibleText::element_position(const AxElement& element) {
  auto frame = ask<Rect>(element, &State::read_extents);
  if (!frame) return std::unexpected(frame.error());
  auto origin = origin_of(element);
  if (!origin) return std::unexpected(origin.error());
  return Point{frame->x + origin->x, frame->y + origin->y};
}

AxAnswer<AccessibleText::Application> AccessibleText::focused_application() {
  auto element = focused_element();
  if (!element) return std::unexpected(element.error());
  return ask<Application>(*element, &State::read_application);
}

AxAnswer<Size> AccessibleText::element_size(const AxElement& element) {
  auto frame = ask<Rect>(element, &State::read_extents);
  if (!frame) return std::unexpected(frame.error());
  return Size{frame->width, frame->height};
}

// Native Wayland toolkits (GTK, Qt, Chromium...) cannot know their window's
// place and answer relative to it (to its surface, shadows included): the
// window's place is added, when the element is of the window's process. Applications of an X11 window answer
// in X11 root coordinates, and Xwayland puts its outputs where the layout has
// them: nothing to add.
AxAnswer<Point> AccessibleText::origin_of(const AxElement& element) {
  if (relative_to_ == nullptr) return Point{};
  const std::optional<WindowPlace> window = relative_to_->frontmost_window();
  if (!window) return std::unexpected(AxError{AxError::kCannotComplete});
  auto pid = ask<std::int64_t>(element, &State::read_process_id);
  if (pid && *pid != 0 && window->pid != 0 && *pid != window->pid) {
    // Another application's element: where its window is, is unknown.
    return std::unexpected(AxError{AxError::kCannotComplete});
  }
  if (window->x11) return Point{};
  const Rect& surface = window->surface.value_or(window->frame);
  return Point{surface.x, surface.y};
}

}  // namespace velto::atspi
