/*
 * Runs the GTK side of the program: web view windows, the tray, global shortcuts, deep links and
 * the main loop. GtkShell::create prepares the toolkit, the single-instance check and the shared
 * web context; create_window then adds WindowEntry objects to the map in Impl, and GTK callbacks
 * reach the shell through them. Page messages go from on_script_message to handle_call, which
 * answers "shell:" commands itself and passes others to the command handler, while events flow
 * back through broadcast and evaluate. Toolkit work belongs on the thread that called create;
 * on_main brings jobs from other threads there. A shell that reports handed_over has no web
 * context and must not be given windows.
 */
#include "platform/linux/gtk_shell.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include "platform/linux/autostart.hpp"
#include "platform/linux/global_shortcut.hpp"
#include "platform/linux/page_bridge.hpp"
#include "platform/linux/x11_keymap.hpp"
#include "velto/build_config.hpp"
#include "velto/names.hpp"

namespace velto::linux_shell {
namespace fs = std::filesystem;

namespace {

template <typename T>
struct GObjectUnref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};

// A queued main-thread job.
struct Job {
  std::function<void()> run;
};
// G_SOURCE_REMOVE makes the job run once. The Job is not freed here: delete_job is the source's
// destroy notification, so it is also freed when the source is dropped before it ran.
gboolean run_job(gpointer data) {
  static_cast<Job*>(data)->run();
  return G_SOURCE_REMOVE;
}
void delete_job(gpointer data) { delete static_cast<Job*>(data); }

// substr clamps its length, so text shorter than the prefix compares unequal instead of failing.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The scheme, host and port of an http(s) URL ("http://localhost:1420").
std::string origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto path = url.find('/', scheme_end + 3);
  return std::string(url.substr(0, path));
}

bool same_origin(std::string_view url, std::string_view origin) {
  return starts_with(url, origin) && (url.size() == origin.size() || url[origin.size()] == '/' ||
                                      url[origin.size()] == '?' || url[origin.size()] == '#');
}

}  // namespace

// One window: a GtkWindow with its web view.
struct WindowEntry {
  // Back pointer, not owned: Impl owns the entries. Signal handlers receive just the entry and
  // reach the shell through this.
  GtkShell::Impl* shell = nullptr;
  std::string label;
  WindowOptions options;
  // The window and its view are GTK's to free. They go away with gtk_widget_destroy, unlike
  // `content` and `css` below, whose references are dropped by hand.
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;  // owned (one ref)
  GtkCssProvider* css = nullptr;                 // owned
  GtkWidget* header = nullptr;
  // Kept as wanted state, not just applied once, because on_map has to apply it again.
  bool click_through = false;
  std::optional<Rect> shape;  // the drawn part on screens that cannot blend
  double shape_radius = 0;
  bool committed = false;               // the page's document exists; events can be delivered
  std::vector<std::string> pending;     // event scripts waiting for the document
  // A GLib source id, 0 when no show is pending. Code that removes the source must also zero this,
  // or a later g_source_remove would act on an id that no longer belongs to the entry.
  guint show_source = 0;                // deferred first show
  // Geometry of the last configure event. The start values match no real window, so the first
  // event counts as both moved and resized.
  int last_x = INT_MIN, last_y = INT_MIN, last_w = -1, last_h = -1;
};

// Links a menu id to its widget for set_menu_item_checked and set_menu_item_label. The widget
// pointer holds no reference; the tray menu keeps the item alive.
struct TrayMenuItem {
  std::string id;
  GtkWidget* widget = nullptr;
};

std::expected<void, std::string> open_in_browser(const std::string& url);

struct GtkShell::Impl {
  GtkShellOptions options;
  // Set when Impl is constructed, so the thread that calls GtkShell::create becomes the main
  // thread for on_main and is_main_thread.
  std::thread::id main_thread = std::this_thread::get_id();
  GtkApplication* app = nullptr;
  bool handed_over = false;
  std::string page_origin;  // velto://localhost or the development server
  WebKitWebContext* context = nullptr;
  WebKitSettings* settings = nullptr;
  // std::less<> allows lookup by string_view without building a string. The unique_ptr keeps each
  // entry at a fixed address, which the signal handlers depend on.
  std::map<std::string, std::unique_ptr<WindowEntry>, std::less<>> windows;
  WindowEventHandler window_event_handler;
  CommandHandler command_handler;
  PageEventHandler page_event_handler;
  std::function<void(const std::string&)> deep_link_handler;
  // Links that arrive before a handler is set wait here; set_deep_link_handler replays them in
  // order.
  std::vector<std::string> early_deep_links;
  std::unique_ptr<GlobalShortcuts> shortcuts;
  AppIndicator* indicator = nullptr;
  GtkWidget* tray_menu = nullptr;
  std::vector<TrayMenuItem> tray_items;
  std::function<void(const std::string&)> on_menu_item;
  // True while set_menu_item_checked changes a mark, so that on_tray_item can tell this from a
  // click.
  bool updating_menu = false;
  TapCallback local_key_monitor;
  // Null until run_main_loop creates it. An exit before that is remembered in exit_requested and
  // exit_code instead.
  GMainLoop* loop = nullptr;
  bool exit_requested = false;
  int exit_code = 0;
  std::string executable;
  // Arguments without the program name: restart puts the executable in front of them itself.
  std::vector<std::string> argv;

  ~Impl();
  // The pointer is valid until the window is destroyed. Code that calls a handler in between must
  // look the label up again.
  WindowEntry* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  std::string page_url(const std::string& page) const {
    std::string p = page;
    // "settings.html" and "/settings.html" both give the origin followed by "/settings.html".
    if (!starts_with(p, "/")) p = "/" + p;
    return page_origin + p;
  }
  bool is_own_url(std::string_view url) const { return same_origin(url, page_origin); }
  void deliver_window_event(const std::string& label, WindowEventKind kind, CloseAction* action = nullptr) {
    // Without a handler `action` keeps the caller's value, so on_delete falls back to Proceed and
    // the window closes.
    if (!window_event_handler) return;
    const CloseAction answer = window_event_handler(WindowEvent{label, kind});
    if (action) *action = answer;
  }
  void post(std::function<void()> job) {
    // Adding an idle source is allowed from any thread. G_PRIORITY_DEFAULT puts the job level with
    // window events rather than behind redraws, as the usual idle priority would.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new Job{std::move(job)}, delete_job);
  }
  void on_main(std::function<void()> job) {
    // On the main thread the job runs before on_main returns, so it can overtake jobs that other
    // threads posted earlier. Callers there must be ready for its effects at once, including
    // handlers being called.
    if (std::this_thread::get_id() == main_thread) job();
    else post(std::move(job));
  }
  void evaluate(WindowEntry& entry, const std::string& script) {
    // A script evaluated before the document is committed would run in the old page or none.
    // on_load_changed sends the queued ones in order.
    if (!entry.committed) {
      entry.pending.push_back(script);
      return;
    }
    // The length -1 means the script ends at its terminator. No callback is given, so the result
    // and any script error are not reported back here.
    webkit_web_view_evaluate_javascript(entry.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }
  void broadcast(const std::string& event, const Json& payload) {
    // The script is the same for each window, so the payload is serialized once. Windows still
    // loading queue their copy in evaluate.
    const std::string script = dispatch_script(event, payload);
    for (auto& [label, entry] : windows) evaluate(*entry, script);
  }
  void handle_call(WindowEntry& entry, const PageCall& call, CommandReply reply);
  std::expected<Json, std::string> builtin(WindowEntry& entry, const PageCall& call);
  void apply_input_shape(WindowEntry& entry);
  void apply_window_shape(WindowEntry& entry);
  void open_external(const std::string& url);
  void handle_deep_link(const std::string& url) {
    std::printf("[deep-link] %s\n", url.c_str());
    std::fflush(stdout);
    if (deep_link_handler) deep_link_handler(url);
    else early_deep_links.push_back(url);
  }
};

GtkShell::Impl::~Impl() {
  for (auto& [label, entry] : windows) {
    if (entry->show_source) g_source_remove(entry->show_source);
    // Disconnecting comes before destroying: otherwise on_destroy would run, erase the entry from
    // `windows` in the middle of this loop and call the event handler of a shell that is going
    // away.
    g_signal_handlers_disconnect_by_data(entry->window, entry.get());
    gtk_widget_destroy(GTK_WIDGET(entry->window));
    g_clear_object(&entry->content);
    g_clear_object(&entry->css);
  }
  windows.clear();
  // The shortcuts use the X display connection, so they are released while that is still open.
  shortcuts.reset();
  if (indicator) g_object_unref(indicator);
  g_clear_object(&settings);
  g_clear_object(&context);
  if (loop) g_main_loop_unref(loop);
  if (app) g_object_unref(app);
}

namespace {

// --- asset scheme ------------------------------------------------------------

void serve_page_request(WebKitURISchemeRequest* request, gpointer data) {
  // Answers one request for the program's own scheme from the embedded assets. The bytes, stream
  // and response built below each hold a reference to the one before, so the local references can
  // be dropped at the end while WebKit is still reading.
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = serve_asset(impl->options.assets, path ? path : "/");
  if (!asset) {
    // A missing asset ends the request with an error carrying serve_asset's text. finish_error
    // does not take the GError over, so it is freed here.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Read before the body is moved away in the next statement; afterwards the asset's own string no
  // longer has a dependable size.
  const gsize size = asset->body.size();
  // The body moves to the heap so that GBytes can point at it without a copy. The free function
  // deletes the string when the last reference to the bytes goes, which may be long after this
  // function returned.
  auto* body = new std::string(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Setting explicit headers replaces the plain set, so the content type is given here as well as
  // on the response.
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// --- page messages -----------------------------------------------------------

// A reply that is sent once, on the main thread, whatever thread answers.
struct PendingReply {
  // Shared by all copies of one CommandReply and by the job that sends the answer. The reply and
  // context are counted references, given up on the main thread by the destructor.
  GtkShell::Impl* impl;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  // Set by the first answer, possibly on a worker thread, which is why it is atomic. It means "an
  // answer was accepted", not "it has reached the page".
  std::atomic<bool> sent{false};

  void send_on_main(Json value) {
    // safe_dump replaces invalid UTF-8, so text from a command cannot make the serialization
    // throw. The page's promise resolves to the {ok} or {err} object.
    const std::string text = safe_dump(value);
    JSCValue* js = jsc_value_new_from_json(context, text.c_str());
    webkit_script_message_reply_return_value(reply, js);
    g_object_unref(js);
  }
  ~PendingReply() {
    // The last owner may let go on any thread, and the posted job can run after this object is
    // gone. The job therefore captures the raw pointers and the flag by value, never `this`.
    WebKitScriptMessageReply* r = reply;
    JSCContext* c = context;
    const bool was_sent = sent.load();
    auto finish = [r, c, was_sent] {
      // A command that dropped its reply without calling it would leave the page's promise pending
      // forever, so an error is sent in its place.
      if (!was_sent) {
        const std::string text = safe_dump(reply_err("Command ended without an answer"));
        JSCValue* js = jsc_value_new_from_json(c, text.c_str());
        webkit_script_message_reply_return_value(r, js);
        g_object_unref(js);
      }
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    };
    impl->on_main(std::move(finish));
  }
};

CommandReply make_reply(GtkShell::Impl* impl, WebKitScriptMessageReply* reply, JSCContext* context) {
  // Takes its own references to both objects, because the answer may come long after the signal
  // handler that received them has returned.
  auto pending = std::make_shared<PendingReply>(impl, webkit_script_message_reply_ref(reply),
                                                JSC_CONTEXT(g_object_ref(context)));
  return [pending](std::expected<Json, std::string> result) {
    // exchange sets the flag and returns the old value in one step. If two threads answer
    // together, one sees false and goes on, the other sees true and leaves.
    if (pending->sent.exchange(true)) return;  // answered already
    Json value = result ? reply_ok(std::move(*result)) : reply_err(result.error());
    // Capturing `pending` keeps the reply alive until the job has run, so the destructor's release
    // comes after the send.
    pending->impl->on_main([pending, value = std::move(value)]() mutable { pending->send_on_main(std::move(value)); });
  };
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  GtkShell::Impl* impl = entry->shell;
  // Made before any check, so that each way out of this function answers the page.
  CommandReply answer = make_reply(impl, reply, jsc_value_get_context(value));
  const char* uri = webkit_web_view_get_uri(entry->view);
  // The address comes from the view, not from the message, so a page cannot claim another origin.
  // A view without an address is refused as well.
  if (!uri || !impl->is_own_url(uri)) {
    answer(std::unexpected("Commands are answered only for the program's own pages"));
    return TRUE;
  }
  char* json = jsc_value_to_json(value, 0);
  // A null conversion result becomes empty text, which parse_page_message rejects as "not JSON";
  // the page still gets an answer.
  auto call = parse_page_message(json ? json : "");
  g_free(json);
  if (!call) {
    answer(std::unexpected(call.error()));
    return TRUE;
  }
  // The command may answer now or later from another thread. TRUE tells WebKit that the reply is
  // taken care of here in either case.
  impl->handle_call(*entry, *call, std::move(answer));
  return TRUE;
}

// --- navigation --------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  // FALSE leaves other decisions, such as those about responses, to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri ? uri : "";
  // Own pages may replace each other in the same view. A request for a new window does not pass
  // here even for an own page, as windows are made by create_window alone.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && entry->shell->is_own_url(url)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The view stays on its page. open_external then offers the address to the browser, where
  // anything but http, https and mailto is turned down and logged.
  webkit_policy_decision_ignore(decision);
  std::fprintf(stderr, "[shell] Refused navigation of %s to %s\n", entry->label.c_str(), url.c_str());
  entry->shell->open_external(url);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  // From here the old document is on its way out. Clearing the flag makes evaluate queue scripts
  // until the new document is committed; a reload after a crash takes the same path.
  if (event == WEBKIT_LOAD_STARTED) entry->committed = false;
  if (event != WEBKIT_LOAD_COMMITTED) return;
  entry->committed = true;
  // The source is removed here so that first_show does not run a second time for the same window.
  if (entry->show_source) {  // a first show waiting for the document
    g_source_remove(entry->show_source);
    entry->show_source = 0;
    gtk_widget_show(GTK_WIDGET(entry->window));
  }
  auto pending = std::move(entry->pending);
  // A moved-from vector is valid but has no promised content; clear makes it empty for the next
  // load.
  entry->pending.clear();
  // `committed` is already true, so evaluate runs these at once and does not put them back in the
  // queue.
  for (const auto& script : pending) entry->shell->evaluate(*entry, script);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  // A cancelled load, or one stopped by on_decide_policy, is an expected outcome and not worth a
  // log line. FALSE lets WebKit go on with its default handling.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return FALSE;
  std::fprintf(stderr, "[shell] Window %s failed to load %s: %s\n", entry->label.c_str(), uri ? uri : "",
               error ? error->message : "unknown error");
  return FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  std::fprintf(stderr, "[shell] The web process of %s ended (%s); reloading the page\n", entry->label.c_str(),
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed");
  // The reload sends the view through on_load_changed again, and the bootstrap script is injected
  // afresh. State the page kept in script is lost.
  webkit_web_view_reload(view);
}

// --- window events -----------------------------------------------------------

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  // Stays Proceed if no handler is set. TRUE below stops GTK's default, which is to destroy the
  // window; FALSE lets it go on to on_destroy.
  CloseAction action = CloseAction::Proceed;
  entry->shell->deliver_window_event(entry->label, WindowEventKind::CloseRequested, &action);
  return action == CloseAction::Prevent ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  GtkShell::Impl* impl = entry->shell;
  // Copied because the entry is about to leave the map, while the Destroyed event still needs its
  // label.
  const std::string label = entry->label;
  // The content manager can outlive the window for a while, so its message handler must not keep a
  // pointer to this entry.
  g_signal_handlers_disconnect_by_data(entry->content, entry);
  // A pending first_show would otherwise fire later with a freed entry.
  if (entry->show_source) g_source_remove(entry->show_source), entry->show_source = 0;
  auto it = impl->windows.find(label);
  std::unique_ptr<WindowEntry> owned;
  // The identity check keeps a different entry under the same label from being erased. `owned`
  // then holds this entry until the function ends, since `entry` is still in use.
  if (it != impl->windows.end() && it->second.get() == entry) {
    owned = std::move(it->second);
    impl->windows.erase(it);
  }
  // Sent after the map entry is gone, so the handler sees window_exists as false and can create a
  // window with the same label again.
  impl->deliver_window_event(label, WindowEventKind::Destroyed);
  if (owned) {
    g_clear_object(&owned->content);
    g_clear_object(&owned->css);
  }
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  // FALSE in the focus handlers lets GTK's own focus handling run after the event was delivered.
  entry->shell->deliver_window_event(entry->label, WindowEventKind::Focused);
  return FALSE;
}
gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  entry->shell->deliver_window_event(entry->label, WindowEventKind::Unfocused);
  return FALSE;
}
gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  // Copied along with the shell pointer because a Moved handler may destroy the window, and the
  // entry with it.
  const std::string label = entry->label;
  GtkShell::Impl* impl = entry->shell;
  const bool moved = event->x != entry->last_x || event->y != entry->last_y;
  const bool resized = event->width != entry->last_w || event->height != entry->last_h;
  // Stored before any handler runs, so a handler that causes another configure event is compared
  // with the current geometry.
  entry->last_x = event->x, entry->last_y = event->y, entry->last_w = event->width, entry->last_h = event->height;
  if (moved) impl->deliver_window_event(label, WindowEventKind::Moved);
  // The lookup makes sure the window outlived the Moved handler. A window going from x 10 to x 20
  // at the same size sends Moved alone.
  if (resized && impl->find(label)) impl->deliver_window_event(label, WindowEventKind::Resized);
  return FALSE;
}
gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  // The window manager's framing can reset the input shape: apply it after every map.
  if (entry->click_through) entry->shell->apply_input_shape(*entry);
  // A shape set before the window was shown has to be applied to the mapped window too;
  // apply_window_shape itself decides whether the screen needs one.
  if (entry->shape) entry->shell->apply_window_shape(*entry);
  return FALSE;
}

// The core's flag bits for GDK modifier state.
std::uint64_t flags_of(guint state) {
  std::uint64_t flags = 0;
  if (state & GDK_SHIFT_MASK) flags |= kFlagShift;
  if (state & GDK_CONTROL_MASK) flags |= kFlagControl;
  // GDK's Mod1 is normally the Alt key, which plays the part of Option for the core.
  if (state & GDK_MOD1_MASK) flags |= kFlagOption;
  // Super may be reported as its own bit or as Mod4 depending on the keyboard setup; either one,
  // or both together, gives the single Command flag.
  if (state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) flags |= kFlagCommand;
  return flags;
}
// The flag a modifier key itself stands for (0 for other keys).
std::uint64_t modifier_flag(guint keyval) {
  // Left and right keys share a flag, matching flags_of, which cannot tell the sides apart either.
  switch (keyval) {
    case GDK_KEY_Shift_L: case GDK_KEY_Shift_R: return kFlagShift;
    case GDK_KEY_Control_L: case GDK_KEY_Control_R: return kFlagControl;
    case GDK_KEY_Alt_L: case GDK_KEY_Alt_R: case GDK_KEY_Meta_L: case GDK_KEY_Meta_R: return kFlagOption;
    case GDK_KEY_Super_L: case GDK_KEY_Super_R: return kFlagCommand;
    default: return 0;
  }
}

// Keys in the program's own windows pass the local key monitor before the page.
gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  const TapCallback& monitor = entry->shell->local_key_monitor;
  // With no monitor set, keys go straight on to the page.
  if (!monitor) return FALSE;
  const bool down = event->type == GDK_KEY_PRESS;
  InputEvent input;
  input.flags = flags_of(event->state);  // the state before this event
  // X reports the state before the key took effect, so the key's own flag is corrected here.
  // Pressing Shift arrives without the Shift bit, which is added; releasing it arrives with the
  // bit still set, which is removed.
  if (const std::uint64_t flag = modifier_flag(event->keyval)) {
    input.type = InputEventType::FlagsChanged;
    input.flags = down ? (input.flags | flag) : (input.flags & ~flag);
  } else {
    input.type = down ? InputEventType::KeyDown : InputEventType::KeyUp;
  }
  // A modifier without a core key code still passes on, since its flags carry the news. Other keys
  // without one go to the page unseen by the monitor.
  if (auto mac = x11::mac_key_for_x_keycode(event->hardware_keycode)) input.key_code = *mac;
  else if (input.type != InputEventType::FlagsChanged) return FALSE;  // a key the core has no name for
  // TRUE ends GTK's handling of the event, so a swallowed key does not reach the web view.
  return monitor(input) == TapDecision::Swallow ? TRUE : FALSE;
}

// Longest wait, in milliseconds, for the page's document before a visible window is shown
// regardless.
constexpr guint kFirstShowBoundMs = 2000;

gboolean first_show(gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  // Returning G_SOURCE_REMOVE ends this source, so its id is cleared first; otherwise a later show
  // or hide would try to remove it again.
  entry->show_source = 0;
  gtk_widget_show(GTK_WIDGET(entry->window));
  return G_SOURCE_REMOVE;
}

std::string css_color(Color c) {
  char buf[96];
  // Channels run from 0 to 1, and adding 0.5 rounds to the nearest step: 0.5 gives 127.5 + 0.5 =
  // 128, and 1.0 gives 255.5, cut to 255. Alpha stays a fraction, as CSS expects.
  std::snprintf(buf, sizeof buf, "rgba(%d,%d,%d,%.3f)", int(c.red * 255 + 0.5), int(c.green * 255 + 0.5),
                int(c.blue * 255 + 0.5), c.alpha);
  return buf;
}

// --- tray --------------------------------------------------------------------

void on_tray_item(GtkMenuItem* item, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  // gtk_check_menu_item_set_active emits "activate" just as a click does; changes made by the
  // program stop here.
  if (impl->updating_menu) return;
  // The string belongs to the menu item, attached in create_tray, so it is not freed here.
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "velto-id"));
  if (id && impl->on_menu_item) impl->on_menu_item(id);
}

void on_tray_connection(AppIndicator*, gboolean connected, gpointer) {
  if (connected) std::printf("[tray] Tray icon registered with the status notifier host\n");
  else std::fprintf(stderr, "[tray] No status notifier host: the tray icon is not shown until one starts\n");
  std::fflush(stdout);
}

// --- X events (global shortcut, display loss) --------------------------------

GdkFilterReturn x_event_filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  // GDK_FILTER_REMOVE hides an event the shortcuts have used from GDK. Everything else goes on to
  // normal window handling.
  if (impl->shortcuts && impl->shortcuts->handle_event(*static_cast<XEvent*>(xevent))) return GDK_FILTER_REMOVE;
  return GDK_FILTER_CONTINUE;
}

int on_display_lost(Display*) {
  std::fprintf(stderr, "[shell] The X display went away; Velto exits\n");
  std::fflush(stderr);
  // Xlib ends the process if this handler returns. _exit skips destructors and exit handlers,
  // which would try to talk to the lost display; that is also why stderr is flushed by hand above.
  _exit(1);
}

void on_app_open(GApplication*, GFile** files, gint count, gchar*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  // Runs in the first instance when a later launch passes its links on as GFile objects. Each is
  // turned back into a URI and treated like a link from this process's own command line.
  for (gint i = 0; i < count; ++i) {
    char* uri = g_file_get_uri(files[i]);
    if (uri) impl->handle_deep_link(uri);
    g_free(uri);
  }
}
void on_app_activate(GApplication*, gpointer) {
  // A second launch without links ends up here. It is logged and no window is raised.
  std::printf("[shell] Velto is already running; a second launch was handed to it\n");
  std::fflush(stdout);
}

}  // namespace

// Web addresses only: a page must not be able to start arbitrary scheme
// handlers (file:, custom schemes) on the user's machine.
std::expected<void, std::string> open_in_browser(const std::string& url) {
  if (!(starts_with(url, "http://") || starts_with(url, "https://") || starts_with(url, "mailto:")))
    return std::unexpected("Failed to open URL: only http, https and mailto addresses are opened");
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string message = std::string("Failed to open URL: ") + (error ? error->message : "unknown error");
    g_clear_error(&error);
    return std::unexpected(message);
  }
  return {};
}

namespace {

bool is_deep_link(std::string_view arg) {
  // The colon is part of the test, so an argument that merely begins with the identifier is not
  // taken for a link.
  return starts_with(arg, std::string(build_config::kIdentifier) + ":");
}

}  // namespace

// --- commands ------------------------------------------------------------------

std::expected<Json, std::string> GtkShell::Impl::builtin(WindowEntry& entry, const PageCall& call) {
  const std::string& cmd = call.command;
  const Json& args = call.args;
  // Gives the named argument or an error text that names both command and key. Missing and wrongly
  // typed values end up the same.
  const auto string_arg = [&](const char* key) -> std::expected<std::string, std::string> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string())
      return std::unexpected("Invalid arguments for " + cmd + ": \"" + key + "\" must be a string");
    return it->get<std::string>();
  };
  GtkWidget* widget = GTK_WIDGET(entry.window);
  // GTK measures in logical pixels. The size and position commands multiply by this to give device
  // pixels: a 400 by 300 frame at scale 2 is reported as 800 by 600.
  const int scale = gtk_widget_get_scale_factor(widget);
  if (cmd == command::shell::emit) {
    auto event = string_arg("event");
    if (!event) return std::unexpected(event.error());
    // A missing payload is passed on as null, so listeners can count on receiving a value.
    const Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
    // Pages are told before the native handler, and the page that emitted the event is among them.
    broadcast(*event, payload);
    if (page_event_handler) page_event_handler(*event, payload);
    return Json(nullptr);
  }
  if (cmd == command::shell::app_version) return Json(std::string(build_config::kVersion));
  if (cmd == command::shell::autostart_is_enabled) {
    auto enabled = linux_shell::autostart_is_enabled(g_get_user_config_dir());
    if (!enabled) return std::unexpected(enabled.error());
    return Json(*enabled);
  }
  if (cmd == command::shell::autostart_enable) {
    auto r = linux_shell::autostart_enable(g_get_user_config_dir(), executable);
    if (!r) return std::unexpected(r.error());
    return Json(nullptr);
  }
  if (cmd == command::shell::autostart_disable) {
    auto r = linux_shell::autostart_disable(g_get_user_config_dir());
    if (!r) return std::unexpected(r.error());
    return Json(nullptr);
  }
  if (cmd == command::shell::open_url) {
    auto url = string_arg("url");
    if (!url) return std::unexpected(url.error());
    // Unlike a refused navigation, the failure goes back to the page that asked, not just to the
    // log.
    auto opened = open_in_browser(*url);
    if (!opened) return std::unexpected(opened.error());
    return Json(nullptr);
  }
  if (cmd == command::shell::window_scale_factor) return Json(scale);
  if (cmd == command::shell::window_outer_position || cmd == command::shell::window_outer_size) {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    // Stays all zero if the window has no GdkWindow yet. Frame extents include the window
    // manager's border and title bar.
    GdkRectangle frame{0, 0, 0, 0};
    if (gdk) gdk_window_get_frame_extents(gdk, &frame);
    if (cmd == command::shell::window_outer_position) return Json{{"x", frame.x * scale}, {"y", frame.y * scale}};
    return Json{{"width", frame.width * scale}, {"height", frame.height * scale}};
  }
  if (cmd == command::shell::window_inner_size) {
    // The view's allocation, not the window's, so a client-side title bar is not counted.
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(entry.view), &a);
    return Json{{"width", a.width * scale}, {"height", a.height * scale}};
  }
  return std::unexpected("Unknown shell command: " + cmd);
}

void GtkShell::Impl::handle_call(WindowEntry& entry, const PageCall& call, CommandReply reply) {
  // The prefix is reserved: an unknown "shell:" command gets its error from builtin and is not
  // tried with the command handler.
  if (starts_with(call.command, "shell:")) {
    reply(builtin(entry, call));
    return;
  }
  if (!command_handler) {
    reply(std::unexpected("Unknown command: " + call.command));
    return;
  }
  // The handler now owns the reply and may keep it and answer from another thread. If it drops the
  // reply, PendingReply sends an error.
  command_handler(entry.label, call.command, call.args, std::move(reply));
}

void GtkShell::Impl::apply_input_shape(WindowEntry& entry) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry.window));
  // Before the window is realized there is nothing to shape. The flag stays in the entry, and
  // on_map applies it.
  if (!gdk) return;
  if (entry.click_through) {
    // An empty region and a null one are opposites here: empty leaves no pixel that takes the
    // pointer, so clicks reach what lies below, while null gives the whole window its input back.
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
    cairo_region_destroy(empty);
  } else {
    gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
  }
}

void GtkShell::Impl::apply_window_shape(WindowEntry& entry) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry.window));
  if (!gdk) return;
  // A compositor blends the transparent part with what lies below: nothing to cut.
  if (!entry.shape || gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(entry.window)))) {
    // A null region also removes a cut made earlier, for instance before a compositor started or
    // before the shape was cleared.
    gdk_window_shape_combine_region(gdk, nullptr, 0, 0);
    return;
  }
  // The shape as a 1-bit mask of a rounded rectangle, turned into a region.
  const Rect& r = *entry.shape;
  // The mask covers the window and the shape, whichever reaches further: x 10.5 with width 100
  // ends at 110.5 and needs 111 columns. The 1 keeps the surface from having no pixels.
  const int width = std::max({1, gdk_window_get_width(gdk), static_cast<int>(std::ceil(r.x + r.width))});
  const int height = std::max({1, gdk_window_get_height(gdk), static_cast<int>(std::ceil(r.y + r.height))});
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, width, height);
  cairo_t* cr = cairo_create(mask);
  // A radius beyond half the shorter side would make the corner arcs overlap. A 200 by 40 shape
  // with radius 30 is drawn with 20, which gives round ends.
  const double radius = std::clamp(entry.shape_radius, 0.0, std::min(r.width, r.height) / 2);
  // An empty shape leaves the mask blank, so the resulting region is empty and nothing of the
  // window is shown.
  if (r.width > 0 && r.height > 0) {
    cairo_new_sub_path(cr);
    // Starts at the top right corner and goes clockwise, as cairo's y axis points down. Each arc
    // is joined to the end of the one before by a straight line, which forms the sides.
    cairo_arc(cr, r.x + r.width - radius, r.y + radius, radius, -G_PI / 2, 0);
    cairo_arc(cr, r.x + r.width - radius, r.y + r.height - radius, radius, 0, G_PI / 2);
    cairo_arc(cr, r.x + radius, r.y + r.height - radius, radius, G_PI / 2, G_PI);
    cairo_arc(cr, r.x + radius, r.y + radius, radius, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  // The region holds the pixels set in the mask. GDK works from its own copy once it is applied,
  // so region and surface can be freed right away.
  cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
  gdk_window_shape_combine_region(gdk, region, 0, 0);
  cairo_region_destroy(region);
  cairo_surface_destroy(mask);
  // Parts that were cut away and come back must show the page's last frame,
  // not what the toolkit cleared them to while they were outside the shape.
  gtk_widget_queue_draw(GTK_WIDGET(entry.window));
}

void GtkShell::Impl::open_external(const std::string& url) {
  // Called for refused navigations, where no page waits for an answer; a failure can just be
  // logged.
  if (auto opened = open_in_browser(url); !opened)
    std::fprintf(stderr, "[shell] Not opened in the browser: %s\n", opened.error().c_str());
}

// --- GtkShell ------------------------------------------------------------------

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl type.
GtkShell::~GtkShell() = default;

std::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::create(GtkShellOptions options) {
  // Has to come before GTK is initialized. The event filter, the server timestamps and the key
  // codes below all depend on X11.
  gdk_set_allowed_backends("x11");
  // The pages are painted in software anyway (no accelerated compositing);
  // without the DMA-BUF renderer the program needs about 7 MB less.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  g_set_prgname("velto");  // WM_CLASS of every window and the web data folder name
  gdk_set_program_class("Velto");
  // The _check form returns false without a display, where plain gtk_init would end the program
  // before an error could be returned.
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(
        "Velto needs an X11 display: none could be opened (DISPLAY unset or unreachable). "
        "Wayland sessions are not supported yet; run it in an X11 session.");
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  // Read from impl->options, since `options` itself was moved from in the line before.
  impl->argv = impl->options.arguments;
  {
    std::error_code ec;
    // Resolved once at the start and used later by autostart_enable and restart. If the link
    // cannot be read, the path stays empty.
    impl->executable = fs::read_symlink("/proc/self/exe", ec).string();
  }
  // Replaces Xlib's default message and exit with on_display_lost.
  XSetIOErrorHandler(on_display_lost);

  // One instance per session: a later launch hands its deep links over and ends.
  if (!impl->options.application_id.empty()) {
    impl->app = gtk_application_new(impl->options.application_id.c_str(), G_APPLICATION_HANDLES_OPEN);
    // The handlers get the raw Impl pointer. It stays valid when the unique_ptr moves into
    // GtkShell, because the object itself does not move.
    g_signal_connect(impl->app, "open", G_CALLBACK(on_app_open), impl.get());
    g_signal_connect(impl->app, "activate", G_CALLBACK(on_app_activate), impl.get());
    GError* error = nullptr;
    // Failing to register, for example without a session bus, is not fatal: the program goes on as
    // an instance of its own.
    if (!g_application_register(G_APPLICATION(impl->app), nullptr, &error)) {
      std::fprintf(stderr, "[shell] Running without the single-instance check: %s\n",
                   error ? error->message : "unknown error");
      g_clear_error(&error);
    } else if (g_application_get_is_remote(G_APPLICATION(impl->app))) {
      std::vector<GFile*> files;
      // Other arguments are not handed over; the running instance receives links or, if there are
      // none, a bare activation.
      for (const auto& arg : impl->argv)
        if (is_deep_link(arg)) files.push_back(g_file_new_for_uri(arg.c_str()));
      if (files.empty()) g_application_activate(G_APPLICATION(impl->app));
      else g_application_open(G_APPLICATION(impl->app), files.data(), int(files.size()), "");
      for (GFile* f : files) g_object_unref(f);
      // This process does not enter a main loop, so the queued D-Bus message must be written out
      // before it can end.
      g_dbus_connection_flush_sync(g_application_get_dbus_connection(G_APPLICATION(impl->app)), nullptr, nullptr);
      impl->handed_over = true;
      // Returned before the web context, settings and event filter exist. The caller must check
      // handed_over and finish instead of opening windows.
      return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
    }
    g_application_hold(G_APPLICATION(impl->app));  // lives with every window hidden
  }
  for (const auto& arg : impl->argv)
    if (is_deep_link(arg)) impl->early_deep_links.push_back(arg);

  // Decides which pages count as the program's own, both for commands and for navigation. With a
  // development server its path is cut off, so all its pages share one origin.
  impl->page_origin = impl->options.dev_server_url ? origin_of(*impl->options.dev_server_url)
                                                   : std::string(kPageOrigin);
  // One web context for every window; pages are served from the program's scheme.
  // Memory: the web and network processes drop caches and collect garbage
  // above these limits (never killed); the pages are small and local.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  // The thresholds are fractions of this limit: 0.33 starts gentle freeing at about 33 MB, and 0.5
  // starts strict freeing at 50 MB. Use is checked every 5 seconds.
  webkit_memory_pressure_settings_set_memory_limit(pressure, 100);  // MB
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 5);
  // Covers the network process, and must be set before a context starts one. The web processes get
  // the same settings through the context's construction property below.
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  impl->context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  // The model for document viewers keeps the least cache, which suits pages that are served from
  // memory.
  webkit_web_context_set_cache_model(impl->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(impl->context, std::string(kPageScheme).c_str(), serve_page_request,
                                         impl.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
  // Custom schemes are not secure contexts by default, and features that need one would be missing
  // from the pages. The second registration lets the scheme take part in cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());

  impl->settings = webkit_settings_new();
  // Developer tools are on just when a development server is in use. Popups from script are off,
  // in line with on_decide_policy, which refuses new windows.
  g_object_set(impl->settings, "enable-page-cache", FALSE, "enable-webgl", FALSE, "enable-webaudio", FALSE,
               "enable-back-forward-navigation-gestures", FALSE, "javascript-can-open-windows-automatically", FALSE,
               "enable-developer-extras", impl->options.dev_server_url ? TRUE : FALSE,
               "enable-write-console-messages-to-stdout", TRUE, "hardware-acceleration-policy",
               WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);

  // A null window installs the filter for all X events, including key grabs on the root window,
  // which belong to none of the program's own windows.
  gdk_window_add_filter(nullptr, x_event_filter, impl.get());
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

bool GtkShell::handed_over() const { return impl_->handed_over; }

void GtkShell::set_deep_link_handler(std::function<void(const std::string&)> handler) {
  impl_->deep_link_handler = std::move(handler);
  // Takes the waiting links out of the list before the handler runs, so a link arriving during the
  // replay goes to the handler directly and is not replayed too.
  auto early = std::move(impl_->early_deep_links);
  impl_->early_deep_links.clear();
  for (const auto& url : early) impl_->deep_link_handler(url);
}

bool GtkShell::window_exists(std::string_view label) { return impl_->find(label) != nullptr; }

std::expected<void, std::string> GtkShell::create_window(const WindowOptions& o) {
  // Labels are the map's keys and the address for all later calls, so they have to be unique and
  // not empty.
  if (impl_->find(o.label)) return std::unexpected("a window labelled " + o.label + " already exists");
  if (o.label.empty()) return std::unexpected("a window needs a label");
  auto entry = std::make_unique<WindowEntry>();
  entry->shell = impl_.get();
  entry->label = o.label;
  entry->options = o;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  entry->window = GTK_WINDOW(window);
  gtk_window_set_title(entry->window, o.title.c_str());
  gtk_window_set_resizable(entry->window, o.resizable);
  gtk_window_set_decorated(entry->window, o.decorations);
  gtk_window_set_keep_above(entry->window, o.always_on_top);
  gtk_window_set_focus_on_map(entry->window, o.focus_on_show);
  // A starting size that counts for resizable windows; a fixed window takes its size from the
  // view's size request further down.
  gtk_window_set_default_size(entry->window, int(o.width), int(o.height));
  if (o.decorations && o.transparent_titlebar) {
    // A client-side title bar in the window's own colour, the page below it.
    entry->header = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(entry->header), TRUE);
    gtk_header_bar_set_title(GTK_HEADER_BAR(entry->header), o.title.c_str());
    // The name is what the "#velto-titlebar" rules in set_background_color select.
    gtk_widget_set_name(entry->header, "velto-titlebar");
    gtk_window_set_titlebar(entry->window, entry->header);
  }
  if (o.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    // The visual cannot change once the window is realized, so it is chosen here. Without an RGBA
    // visual the window stays opaque; app-paintable keeps GTK from drawing its own background.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
  }
  if (!o.shadow && !o.decorations) gtk_window_set_type_hint(entry->window, GDK_WINDOW_TYPE_HINT_UTILITY);

  entry->content = webkit_user_content_manager_new();
  // Runs before the page's own scripts, so they find window.__velto in place. It is injected in
  // the top frame only; embedded frames do not get it.
  WebKitUserScript* script =
      webkit_user_script_new(bootstrap_script(o.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(entry->content, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so no message can arrive without a listener. The
  // "::velto" detail must match the name registered next.
  g_signal_connect(entry->content, "script-message-with-reply-received::velto", G_CALLBACK(on_script_message),
                   entry.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(entry->content, "velto", nullptr);

  // Later views share the first one's web process (much less memory, faster load).
  WebKitWebView* related = impl_->windows.empty() ? nullptr : impl_->windows.begin()->second->view;
  // A related view takes its web context from the other view, so the context is passed for the
  // first window alone. Which existing view is used makes no difference, since they share a
  // process.
  GtkWidget* view =
      related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                        entry->content, "settings", impl_->settings, nullptr))
              : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context, "user-content-manager",
                                        entry->content, "settings", impl_->settings, nullptr));
  entry->view = WEBKIT_WEB_VIEW(view);
  if (o.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(entry->view, &clear);
  }
  // GTK shrinks a fixed-size window to what its content asks for, so the size is requested on the
  // view. set_window_frame has to do the same when it resizes.
  if (!o.resizable) gtk_widget_set_size_request(view, int(o.width), int(o.height));
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  if (entry->header) gtk_widget_show_all(entry->header);

  // All handlers carry the raw entry pointer. The entry is moved into the map below, but its
  // address does not change.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), entry.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), entry.get());
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), entry.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), entry.get());
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), entry.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), entry.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), entry.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), entry.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), entry.get());
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), entry.get());
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), entry.get());
  g_signal_connect(window, "key-release-event", G_CALLBACK(on_key), entry.get());

  if (o.position) gtk_window_move(entry->window, int(o.position->x), int(o.position->y));
  else gtk_window_set_position(entry->window, GTK_WIN_POS_CENTER);
  // Creates the GdkWindow without mapping it, so click-through and shape can be applied while the
  // window is still hidden.
  gtk_widget_realize(window);

  webkit_web_view_load_uri(entry->view, impl_->page_url(o.page).c_str());
  // Taken before the move, because `entry` is empty afterwards and the show timer still needs the
  // address.
  WindowEntry* raw = entry.get();
  impl_->windows.emplace(o.label, std::move(entry));
  // Shown once the page's document is committed, and so after the calling job
  // is done: options set right after creation (non-activating, click-through)
  // are in place before the window is mapped, and the view is not mapped
  // before its page exists, which made the toolkit wait ~500 ms for the web
  // process before the page could even commit. Shown anyway after a bound.
  if (o.visible) raw->show_source = g_timeout_add(kFirstShowBoundMs, first_show, raw);
  return {};
}

namespace {
std::unexpected<std::string> no_window(std::string_view label) {
  return std::unexpected("no window labelled " + std::string(label));
}
}  // namespace

std::expected<void, std::string> GtkShell::show_window(std::string_view label) {
  WindowEntry* e = impl_->find(label);
  if (!e) return no_window(label);
  // An explicit show replaces the deferred one; the window then appears without waiting for its
  // document.
  if (e->show_source) g_source_remove(e->show_source), e->show_source = 0;
  gtk_widget_show(GTK_WIDGET(e->window));
  return {};
}

std::expected<void, std::string> GtkShell::hide_window(std::string_view label) {
  WindowEntry* e = impl_->find(label);
  if (!e) return no_window(label);
  // Cancelling the deferred show matters here: otherwise the window would appear after all once
  // its page is committed or the bound runs out.
  if (e->show_source) g_source_remove(e->show_source), e->show_source = 0;
  gtk_widget_hide(GTK_WIDGET(e->window));
  return {};
}

std::expected<void, std::string> GtkShell::focus_window(std::string_view label) {
  WindowEntry* e = impl_->find(label);
  if (!e) return no_window(label);
  if (e->show_source) g_source_remove(e->show_source), e->show_source = 0;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(e->window));
  // A real server timestamp: focus-stealing prevention ignores GDK_CURRENT_TIME requests.
  const guint32 time = gdk ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
  // Presenting also shows a hidden window, which is why the deferred show is cancelled above.
  gtk_window_present_with_time(e->window, time);
  return {};
}

std::expected<void, std::string> GtkShell::destroy_window(std::string_view label) {
  WindowEntry* e = impl_->find(label);
  if (!e) return no_window(label);
  // Destroying from code is not a request: no CloseRequested is sent and the handler cannot
  // prevent it. Destroyed still goes out through on_destroy, and `e` must not be used after the
  // next line.
  g_signal_handlers_disconnect_by_func(e->window, reinterpret_cast<gpointer>(on_delete), e);
  gtk_widget_destroy(GTK_WIDGET(e->window));  // on_destroy removes the entry
  return {};
}

std::expected<void, std::string> GtkShell::set_window_frame(std::string_view label, Rect frame) {
  WindowEntry* e = impl_->find(label);
  if (!e) return no_window(label);
  // Rounds to whole pixels: 300.5 becomes 301. A width of 0.4 would become 0, which GTK does not
  // accept, so at least 1 is kept.
  const int w = std::max(1, int(frame.width + 0.5)), h = std::max(1, int(frame.height + 0.5));
  if (!e->options.resizable) gtk_widget_set_size_request(GTK_WIDGET(e->view), w, h);
  gtk_window_resize(e->window, w, h);
  gtk_window_move(e->window, int(frame.x + 0.5), int(frame.y + 0.5));
  return {};
}

std::expected<void, std::string> GtkShell::make_non_activating(std::string_view label) {
  WindowEntry* e = impl_->find(label);
  if (!e) {
    std::fprintf(stderr, "[WindowUtils] Failed to get native window handle: no window labelled %s\n",
                 std::string(label).c_str());
    return no_window(label);
  }
  // The window manager is asked not to give the window focus on a click or on showing. The type
  // hint is read when a window is mapped, so this belongs before the first show, which
  // create_window defers for this purpose.
  gtk_window_set_accept_focus(e->window, FALSE);
  gtk_window_set_focus_on_map(e->window, FALSE);
  gtk_window_set_keep_above(e->window, TRUE);
  gtk_window_set_skip_taskbar_hint(e->window, TRUE);
  gtk_window_set_skip_pager_hint(e->window, TRUE);
  gtk_window_set_type_hint(e->window, GDK_WINDOW_TYPE_HINT_UTILITY);
  std::printf("[WindowUtils] Configured window as non-activating floating panel\n");
  std::fflush(stdout);
  return {};
}

std::expected<void, std::string> GtkShell::set_click_through(std::string_view label, bool ignore) {
  WindowEntry* e = impl_->find(label);
  if (!e) return no_window(label);
  e->click_through = ignore;
  // Takes effect at once if the window is realized; the stored flag covers later maps.
  impl_->apply_input_shape(*e);
  return {};
}

std::expected<void, std::string> GtkShell::set_window_shape(std::string_view label, std::optional<Rect> shape,
                                                           double corner_radius) {
  WindowEntry* e = impl_->find(label);
  if (!e) return no_window(label);
  // No value means the whole window is shown again; apply_window_shape then removes the earlier
  // cut.
  e->shape = shape;
  e->shape_radius = corner_radius;
  impl_->apply_window_shape(*e);
  return {};
}

std::expected<void, std::string> GtkShell::set_background_color(std::string_view label, Color color) {
  WindowEntry* e = impl_->find(label);
  if (!e) return no_window(label);
  // The provider is attached once and later calls just load new rules into it, so repeated colour
  // changes do not pile up providers. A provider added to a style context styles that widget
  // alone, so the header bar needs it as well.
  if (!e->css) {
    e->css = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(e->window)), GTK_STYLE_PROVIDER(e->css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (e->header)
      gtk_style_context_add_provider(gtk_widget_get_style_context(e->header), GTK_STYLE_PROVIDER(e->css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  const std::string c = css_color(color);
  const std::string css = "window { background-color: " + c + "; }\n#velto-titlebar { background: " + c +
                          "; border: none; box-shadow: none; color: rgba(255,255,255,0.87); }\n"
                          "#velto-titlebar button { color: rgba(255,255,255,0.87); }\n";
  gtk_css_provider_load_from_data(e->css, css.c_str(), -1, nullptr);
  // A transparent window's view keeps the clear background from create_window; painting it here
  // would cover what should show through.
  if (!e->options.transparent) {
    GdkRGBA rgba{color.red, color.green, color.blue, color.alpha};
    webkit_web_view_set_background_color(e->view, &rgba);
  }
  return {};
}

void GtkShell::emit_to_pages(const std::string& event, const Json& payload) {
  // Event and payload are captured by copy, so a worker thread may call this and let its own
  // values go before the job runs.
  impl_->on_main([impl = impl_.get(), event, payload] { impl->broadcast(event, payload); });
}

void GtkShell::set_window_event_handler(WindowEventHandler handler) { impl_->window_event_handler = std::move(handler); }
void GtkShell::set_command_handler(CommandHandler handler) { impl_->command_handler = std::move(handler); }
void GtkShell::set_page_event_handler(PageEventHandler handler) { impl_->page_event_handler = std::move(handler); }

std::expected<void, std::string> GtkShell::create_tray(TrayOptions options) {
  if (impl_->indicator) return std::unexpected("Failed to build tray: the tray exists already");
  // The icon file goes where the indicator host can read it.
  const fs::path icon_dir = fs::path(g_get_user_runtime_dir()) / "velto" / "icons";
  std::error_code ec;
  fs::create_directories(icon_dir, ec);
  if (ec) return std::unexpected("Failed to build tray: cannot create " + icon_dir.string() + ": " + ec.message());
  const std::string file = "/" + options.icon_name + ".png";
  bool found = false;
  for (const auto& icon : impl_->options.icons) {
    // Asset paths begin with a slash, so the icon name "tray" is looked up as "/tray.png".
    if (file != icon.path) continue;
    auto data = serve_asset(impl_->options.icons, file);
    if (!data) return std::unexpected("Failed to build tray: " + data.error());
    std::ofstream out(icon_dir / (options.icon_name + ".png"), std::ios::binary | std::ios::trunc);
    out << data->body;
    if (!out) return std::unexpected("Failed to build tray: cannot write the icon to " + icon_dir.string());
    found = true;
  }
  if (!found) return std::unexpected("Failed to build tray: no icon named " + options.icon_name);

  impl_->indicator = app_indicator_new_with_path(std::string(build_config::kIdentifier).c_str(),
                                                 options.icon_name.c_str(),
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
  g_object_ref_sink(impl_->indicator);
  g_signal_connect(impl_->indicator, "connection-changed", G_CALLBACK(on_tray_connection), nullptr);
  app_indicator_set_title(impl_->indicator, options.tooltip.c_str());
  // Stored before the menu is handed out, so the first click already finds it.
  impl_->on_menu_item = std::move(options.on_menu_item);
  GtkWidget* menu = gtk_menu_new();
  for (const MenuItem& item : options.menu) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::Separator: widget = gtk_separator_menu_item_new(); break;
      case MenuItem::Kind::Check:
        widget = gtk_check_menu_item_new_with_label(item.label.c_str());
        // Set before "activate" is connected below, so the initial mark does not count as a choice
        // by the user.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
        break;
      case MenuItem::Kind::Normal: widget = gtk_menu_item_new_with_label(item.label.c_str()); break;
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    if (item.kind != MenuItem::Kind::Separator) {
      // The item owns this copy of the id and g_free releases it with the item. Separators get no
      // id, so the set_menu_item functions cannot find them.
      g_object_set_data_full(G_OBJECT(widget), "velto-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(widget, "activate", G_CALLBACK(on_tray_item), impl_.get());
      impl_->tray_items.push_back(TrayMenuItem{item.id, widget});
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  impl_->tray_menu = menu;
  app_indicator_set_menu(impl_->indicator, GTK_MENU(menu));
  // A new indicator starts out passive, which hosts do not show; this makes the icon visible.
  app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

std::expected<void, std::string> GtkShell::set_menu_item_checked(std::string_view id, bool checked) {
  for (auto& item : impl_->tray_items) {
    if (item.id != id) continue;
    if (!GTK_IS_CHECK_MENU_ITEM(item.widget)) return std::unexpected("menu item " + item.id + " is not a check item");
    impl_->updating_menu = true;  // setting the mark activates the item; that is not a user's choice
    // The signal is emitted inside this call, so the flag needs to be set just around it.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item.widget), checked);
    impl_->updating_menu = false;
    return {};
  }
  return std::unexpected("no menu item " + std::string(id));
}

std::expected<void, std::string> GtkShell::set_menu_item_label(std::string_view id, std::string_view label) {
  for (auto& item : impl_->tray_items) {
    if (item.id != id) continue;
    gtk_menu_item_set_label(GTK_MENU_ITEM(item.widget), std::string(label).c_str());
    return {};
  }
  return std::unexpected("no menu item " + std::string(id));
}

std::expected<void, std::string> GtkShell::register_global_shortcut(std::string_view accelerator,
                                                                    std::function<void()> handler) {
  // Created on first use with GDK's own display connection. Events for its key grabs then arrive
  // in GDK's queue, where x_event_filter picks them up.
  if (!impl_->shortcuts) impl_->shortcuts = std::make_unique<GlobalShortcuts>(gdk_x11_get_default_xdisplay());
  return impl_->shortcuts->add(accelerator, std::move(handler));
}

std::expected<bool, std::string> GtkShell::autostart_is_enabled() {
  return linux_shell::autostart_is_enabled(g_get_user_config_dir());
}
std::expected<void, std::string> GtkShell::autostart_enable() {
  return linux_shell::autostart_enable(g_get_user_config_dir(), impl_->executable);
}
std::expected<void, std::string> GtkShell::autostart_disable() {
  return linux_shell::autostart_disable(g_get_user_config_dir());
}

std::expected<void, std::string> GtkShell::open_url(const std::string& url) { return open_in_browser(url); }

std::expected<void, std::string> GtkShell::set_local_key_monitor(TapCallback monitor) {
  // An empty callback switches monitoring off, as on_key tests for one before it builds an event.
  impl_->local_key_monitor = std::move(monitor);
  return {};
}

void GtkShell::exit(int code) {
  impl_->on_main([impl = impl_.get(), code] {
    // The code and flag are stored before the loop is told to quit. With no loop yet, as in
    // exit(3) during start-up, run_main_loop sees the flag and returns 3 without running.
    impl->exit_code = code;
    impl->exit_requested = true;
    if (impl->loop) g_main_loop_quit(impl->loop);
  });
}

void GtkShell::restart() {
  impl_->on_main([impl = impl_.get()] {
    // exec discards the old image's unwritten stdio buffers, so they are flushed first.
    std::fflush(stdout);
    std::fflush(stderr);
    // Exec in place: the single-instance name and the web processes go with
    // the old image, and the new one starts as the first instance.
    std::vector<char*> args;
    // execv wants mutable char pointers. They point into this copy and into impl->argv, both of
    // which live until the call; the list must end with a null pointer.
    std::string exe = impl->executable;
    args.push_back(exe.data());
    for (auto& a : impl->argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(exe.c_str(), args.data());
    // Reached only when execv failed, because on success it does not return. The old program is
    // still intact and goes on running.
    std::fprintf(stderr, "[shell] Failed to restart %s\n", exe.c_str());
  });
}

bool GtkShell::is_main_thread() { return std::this_thread::get_id() == impl_->main_thread; }

void GtkShell::run_on_main(std::function<void()> job) { impl_->on_main(std::move(job)); }

int GtkShell::run_main_loop() {
  impl_->loop = g_main_loop_new(nullptr, FALSE);
  // An exit requested before this point had no loop to quit, so starting one now would wait for a
  // request that has already been made.
  if (!impl_->exit_requested) g_main_loop_run(impl_->loop);
  return impl_->exit_code;
}

}  // namespace velto::linux_shell
