#include "platform/linux/kwin/window_system.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

namespace velto::kwin {
namespace {

using namespace std::chrono_literals;

constexpr char kKWin[] = "org.kde.KWin";
constexpr char kScripting[] = "/Scripting";
constexpr char kScriptingInterface[] = "org.kde.kwin.Scripting";
constexpr int kCallTimeoutMs = 2000;  // one D-Bus call to KWin

// The script's body. KWin 6 names what KWin 5 called activeClient,
// clientList and numScreens activeWindow, windowList and screens; both are
// read. __SERVICE__, __TOKEN__ and __ACTIVATE__ are replaced by JSON literals.
constexpr char kScript[] = R"js((function () {
  "use strict";
  const ws = workspace;
  const kwin6 = ws.activeWindow !== undefined;
  const activeNow = () => (kwin6 ? ws.activeWindow : ws.activeClient);
  const windows = kwin6 ? ws.windowList() : ws.clientList();
  const rect = (r) => ({x: r.x, y: r.y, width: r.width, height: r.height});
  const wanted = __ACTIVATE__;
  let activated = null;
  if (wanted !== null) {
    activated = false;
    for (const w of windows) {
      if (String(w.internalId) !== wanted) continue;
      // An Xwayland window becomes active once X11 gave it the focus: the
      // caller waits for that.
      if (kwin6) ws.activeWindow = w; else ws.activeClient = w;
      activated = true;
      break;
    }
  }
  const describe = (w) => w ? {
    id: String(w.internalId),
    resource_class: String(w.resourceClass),
    pid: Number(w.pid) || 0,
    x11: w.windowId !== undefined && Number(w.windowId) > 0,
    surface: rect(w.bufferGeometry),
    frame: rect(w.frameGeometry),
  } : null;
  const screens = [];
  if (ws.screens !== undefined) {
    for (const s of ws.screens) {
      screens.push({geometry: rect(s.geometry), area: rect(ws.clientArea(KWin.MaximizeArea, s, ws.currentDesktop))});
    }
  } else {
    for (let i = 0; i < ws.numScreens; ++i) {
      screens.push({geometry: rect(ws.clientArea(KWin.FullScreenArea, i, ws.currentDesktop)),
                    area: rect(ws.clientArea(KWin.MaximizeArea, i, ws.currentDesktop))});
    }
  }
  callDBus(__SERVICE__, __PATH__, __INTERFACE__, "Report", __TOKEN__,
           JSON.stringify({active: describe(activeNow()), activated: activated, screens: screens}));
})();
)js";

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string literal(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

std::expected<Rect, std::string> rect_of(const nlohmann::json& j, const char* what) {
  if (!j.is_object()) return std::unexpected(std::string(what) + " is no rectangle");
  Rect r;
  double* fields[] = {&r.x, &r.y, &r.width, &r.height};
  const char* names[] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    auto it = j.find(names[i]);
    if (it == j.end() || !it->is_number() || !std::isfinite(it->get<double>()))
      return std::unexpected(std::string(what) + " has no number " + names[i]);
    *fields[i] = it->get<double>();
  }
  if (r.width < 0 || r.height < 0) return std::unexpected(std::string(what) + " has a negative size");
  return r;
}

bool contains(const Rect& r, double x, double y) {
  return r.x <= x && x < r.x + r.width && r.y <= y && y < r.y + r.height;
}

std::string random_token() {
  std::random_device device;
  std::string token;
  constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) token += kHex[device() % 16];
  return token;
}

std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

bool is_window_id(std::string_view text) {
  // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}, as QUuid writes it.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    const char c = text[i];
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string script_source(std::string_view service, std::string_view token,
                          const std::optional<std::string>& activate) {
  std::string source = kScript;
  replace_all(source, "__ACTIVATE__", activate ? literal(*activate) : std::string("null"));
  replace_all(source, "__SERVICE__", literal(service));
  replace_all(source, "__PATH__", literal(kReportPath));
  replace_all(source, "__INTERFACE__", literal(kReportInterface));
  replace_all(source, "__TOKEN__", literal(token));
  return source;
}

std::expected<Report, std::string> parse_report(std::string_view text) {
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::unexpected("the report is no JSON object");
  Report report;
  if (auto it = j.find("active"); it != j.end() && !it->is_null()) {
    const nlohmann::json& a = *it;
    if (!a.is_object()) return std::unexpected("the active window is no object");
    Window w;
    auto id = a.find("id");
    if (id == a.end() || !id->is_string() || !is_window_id(id->get<std::string>()))
      return std::unexpected("the active window has no window id");
    w.id = id->get<std::string>();
    if (auto c = a.find("resource_class"); c != a.end() && c->is_string()) w.resource_class = c->get<std::string>();
    if (auto p = a.find("pid"); p != a.end() && p->is_number_integer() && p->get<std::int64_t>() > 0)
      w.pid = p->get<std::int64_t>();
    if (auto x = a.find("x11"); x != a.end() && x->is_boolean()) w.x11 = x->get<bool>();
    auto surface = rect_of(a.value("surface", nlohmann::json()), "the active window's surface");
    if (!surface) return std::unexpected(surface.error());
    auto frame = rect_of(a.value("frame", nlohmann::json()), "the active window's frame");
    if (!frame) return std::unexpected(frame.error());
    w.surface = *surface;
    w.frame = *frame;
    report.active = std::move(w);
  }
  if (auto it = j.find("activated"); it != j.end() && it->is_boolean()) report.activated = it->get<bool>();
  auto screens = j.find("screens");
  if (screens == j.end() || !screens->is_array()) return std::unexpected("the report has no screens");
  for (const nlohmann::json& s : *screens) {
    auto geometry = rect_of(s.value("geometry", nlohmann::json()), "a screen");
    if (!geometry) return std::unexpected(geometry.error());
    auto area = rect_of(s.value("area", nlohmann::json()), "a screen's area");
    if (!area) return std::unexpected(area.error());
    if (geometry->width <= 0 || geometry->height <= 0) continue;  // a screen switched off
    // An area that is not inside its screen (a panel's strut gone wrong) is the whole screen.
    const bool inside = area->width > 0 && area->height > 0 && area->x >= geometry->x && area->y >= geometry->y &&
                        area->x + area->width <= geometry->x + geometry->width &&
                        area->y + area->height <= geometry->y + geometry->height;
    report.screens.push_back({*geometry, inside ? *area : *geometry});
  }
  return report;
}

// What the report object shares with the questions: who may report, the
// token of the question asked and its answer.
struct Inbox {
  std::mutex mutex;
  std::condition_variable reported;
  std::string kwin_owner;             // the unique name that owns org.kde.KWin
  std::string token;                  // the question's; empty: none asked
  std::optional<std::string> answer;  // the report for `token`
};

constexpr char kReportXml[] =
    "<node><interface name='com.tryvelto.velto.KWinWindows'>"
    "<method name='Report'><arg type='s' name='token' direction='in'/><arg type='s' name='json' direction='in'/>"
    "</method></interface></node>";

// The session bus connection of this part alone, and its report object. The
// object's calls are dispatched on a thread of this part's own (its own main
// context: no main loop of the program is needed), which takes a report only
// from the connection that owns org.kde.KWin and only with the question's
// token.
struct WindowSystem::Bus {
  GDBusConnection* connection = nullptr;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  guint registration = 0;
  std::thread thread;
  Inbox inbox;

  ~Bus() {
    if (registration) g_dbus_connection_unregister_object(connection, registration);
    if (thread.joinable()) {
      g_main_loop_quit(loop);
      thread.join();
    }
    if (connection) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    Inbox& inbox = static_cast<Bus*>(data)->inbox;
    bool from_kwin = false;
    {
      std::lock_guard lock(inbox.mutex);
      from_kwin = sender && !inbox.kwin_owner.empty() && inbox.kwin_owner == sender;
      if (from_kwin && g_strcmp0(method, "Report") == 0) {
        const char* token = nullptr;
        const char* json = nullptr;
        g_variant_get(parameters, "(&s&s)", &token, &json);
        if (!inbox.token.empty() && inbox.token == token) {
          inbox.answer = json;
          inbox.reported.notify_all();
        }
      }
    }
    if (from_kwin) {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "Only KWin reports here");
    }
  }

  // Registers the report object from the thread that dispatches its calls.
  bool listen() {
    static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(kReportXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&Bus::on_call, nullptr, nullptr, {}};
    std::promise<guint> registered;
    std::future<guint> answer = registered.get_future();
    thread = std::thread([this, &registered] {
      g_main_context_push_thread_default(context);
      GError* error = nullptr;
      const guint id = g_dbus_connection_register_object(connection, kReportPath, node->interfaces[0], &vtable, this,
                                                         nullptr, &error);
      if (!id) std::fprintf(stderr, "[Windows] Cannot listen for KWin's reports: %s\n", error_text(error).c_str());
      registered.set_value(id);  // the last use of `registered`: it lives on the caller's stack
      if (id) g_main_loop_run(loop);
      g_main_context_pop_thread_default(context);
    });
    registration = answer.get();
    return registration != 0;
  }

  std::expected<GVariant*, std::string> call(const char* path, const char* interface, const char* method,
                                             GVariant* args, const char* reply_type) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection, kKWin, path, interface, method, args, G_VARIANT_TYPE(reply_type),
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
    if (!reply) return std::unexpected(error_text(error));
    return reply;
  }

  std::expected<std::string, std::string> owner_of_kwin() {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", kKWin), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!reply) return std::unexpected("KWin is not on the session bus (" + error_text(error) + ")");
    const char* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string result = owner;
    g_variant_unref(reply);
    return result;
  }
};

WindowSystem::WindowSystem(Options options) : options_(std::move(options)) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    std::fprintf(stderr, "[Windows] No session bus: %s\n", error_text(error).c_str());
    return;
  }
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!connection) {
    std::fprintf(stderr, "[Windows] Cannot connect to the session bus: %s\n", error_text(error).c_str());
    return;
  }
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  bus_ = std::make_unique<Bus>();
  bus_->connection = connection;
  if (!bus_->listen()) {
    bus_.reset();
    return;
  }
  auto first = ask();
  connected_ = first.has_value();
  if (!connected_) {
    std::fprintf(stderr,
                 "[Windows] KWin's scripting did not answer (%s): the window typed in is not focused again, and "
                 "the panel is not placed at the text\n",
                 first.error().c_str());
  }
}

WindowSystem::~WindowSystem() = default;

std::expected<Report, std::string> WindowSystem::ask(const std::optional<std::string>& activate) {
  static std::atomic<unsigned> questions{0};
  std::lock_guard lock(mutex_);
  if (!bus_) return std::unexpected(std::string("no session bus"));
  if (activate && !is_window_id(*activate)) return std::unexpected("\"" + *activate + "\" is no KWin window id");
  auto owner = bus_->owner_of_kwin();
  if (!owner) return std::unexpected(owner.error());
  const std::string token = random_token();
  Inbox& inbox = bus_->inbox;
  {
    std::lock_guard inbox_lock(inbox.mutex);
    inbox.kwin_owner = *owner;
    inbox.token = token;
    inbox.answer.reset();
  }
  const char* service = g_dbus_connection_get_unique_name(bus_->connection);
  const std::string source = script_source(service ? service : "", token, activate);

  std::string folder = options_.script_folder;
  if (folder.empty()) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    folder = runtime && *runtime ? runtime : "/tmp";
  }
  std::string path = folder + "/velto-kwin-XXXXXX.js";
  const int fd = mkstemps(path.data(), 3);
  if (fd < 0) return std::unexpected("cannot write a script in " + folder);
  bool written = true;
  for (std::size_t done = 0; written && done < source.size();) {
    const ssize_t n = ::write(fd, source.data() + done, source.size() - done);
    if (n <= 0)
      written = false;
    else
      done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  struct Unlink {
    std::string path;
    ~Unlink() { ::unlink(path.c_str()); }
  } remove_script{path};
  if (!written) return std::unexpected("cannot write a script in " + folder);

  const std::string plugin = "velto-" + std::to_string(::getpid()) + "-" + std::to_string(++questions);
  auto loaded = bus_->call(kScripting, kScriptingInterface, "loadScript",
                           g_variant_new("(ss)", path.c_str(), plugin.c_str()), "(i)");
  if (!loaded) return std::unexpected("KWin did not load the script: " + loaded.error());
  gint32 id = -1;
  g_variant_get(*loaded, "(i)", &id);
  g_variant_unref(*loaded);
  if (id < 0) return std::unexpected(std::string("KWin refused the script"));

  std::optional<std::string> answer;
  std::string failure;
  if (auto started = bus_->call(kScripting, kScriptingInterface, "start", nullptr, "()"); started) {
    g_variant_unref(*started);
    std::unique_lock inbox_lock(inbox.mutex);
    if (inbox.reported.wait_for(inbox_lock, options_.report_bound, [&] { return inbox.answer.has_value(); }))
      answer = std::move(inbox.answer);
    inbox.token.clear();
  } else {
    failure = "KWin did not start the script: " + started.error();
  }
  if (auto unloaded =
          bus_->call(kScripting, kScriptingInterface, "unloadScript", g_variant_new("(s)", plugin.c_str()), "(b)")) {
    g_variant_unref(*unloaded);
  }
  if (!failure.empty()) return std::unexpected(failure);
  if (!answer) {
    return std::unexpected("KWin's script did not report within " + std::to_string(options_.report_bound.count()) +
                           " ms");
  }
  return parse_report(*answer);
}

std::optional<AppIdentity> WindowSystem::frontmost_app() {
  auto report = ask();
  if (!report) {
    std::fprintf(stderr, "[Windows] %s\n", report.error().c_str());
    return std::nullopt;
  }
  if (!report->active || report->active->pid == ::getpid()) return std::nullopt;  // this program's own windows
  return AppIdentity{report->active->id, report->active->resource_class};
}

void WindowSystem::activate_app(const AppIdentity& app) {
  if (!is_window_id(app.id)) {
    std::fprintf(stderr, "[Focus] \"%s\" (%s) is no window of this session; focus left as it is\n", app.id.c_str(),
                 app.name.c_str());
    return;
  }
  auto report = ask(app.id);
  if (!report) {
    std::fprintf(stderr, "[Focus] Window %s (%s) was not activated: %s\n", app.id.c_str(), app.name.c_str(),
                 report.error().c_str());
    return;
  }
  if (report->activated != true) {
    std::fprintf(stderr, "[Focus] Window %s (%s) is gone or was not activated\n", app.id.c_str(), app.name.c_str());
    return;
  }
  // KWin makes it active at once; a panel of this program that still holds
  // the keyboard gives it back as it goes: wait until KWin says so.
  const auto deadline = std::chrono::steady_clock::now() + options_.activation_bound;
  for (;;) {
    if (report && report->active && report->active->id == app.id) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(10ms);
    report = ask();
  }
  std::fprintf(stderr, "[Focus] Window %s (%s) was not active within %lld ms\n", app.id.c_str(), app.name.c_str(),
               static_cast<long long>(options_.activation_bound.count()));
}

std::optional<WindowPlace> WindowSystem::frontmost_window() {
  auto report = ask();
  if (!report) {
    std::fprintf(stderr, "[Windows] %s\n", report.error().c_str());
    return std::nullopt;
  }
  if (!report->active) return std::nullopt;
  const Window& w = *report->active;
  return WindowPlace{w.id, w.surface, w.pid, w.x11};
}

std::expected<velto::Point, std::string> WindowSystem::mouse_location() {
  auto report = ask();
  if (!report) return std::unexpected(report.error());
  if (report->screens.empty()) return std::unexpected(std::string("KWin reports no screen"));
  const velto::Screen* screen = &report->screens.front();
  if (report->active) {
    const Rect& f = report->active->frame;
    for (const velto::Screen& candidate : report->screens) {
      if (contains(candidate.frame, f.x + f.width / 2, f.y + f.height / 2)) {
        screen = &candidate;
        break;
      }
    }
  }
  const Rect& area = screen->visible_frame;
  // The last row of pixels, so the point is on this screen and no other.
  return velto::Point{area.x + area.width / 2.0, area.y + area.height - 1};
}

std::vector<velto::Screen> WindowSystem::screens() {
  auto report = ask();
  if (!report) {
    std::fprintf(stderr, "[Screens] %s\n", report.error().c_str());
    return {};
  }
  std::vector<velto::Screen> screens = std::move(report->screens);
  std::ranges::stable_partition(screens, [](const velto::Screen& s) { return s.frame.x == 0 && s.frame.y == 0; });
  return screens;
}

}  // namespace velto::kwin
