#include "platform/linux/x11/window_system.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace velto::x11 {
namespace {

std::string window_id_text(unsigned long window) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%lx", window);
  return buf;
}

std::optional<unsigned long> parse_window_id(const std::string& id) {
  try {
    size_t used = 0;
    unsigned long value = std::stoul(id, &used, 0);
    if (used != id.size() || value == 0) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

Rect visible_frame(const Rect& monitor, const std::optional<Rect>& workarea) {
  if (!workarea) return monitor;
  const double x0 = std::max(monitor.x, workarea->x);
  const double y0 = std::max(monitor.y, workarea->y);
  const double x1 = std::min(monitor.x + monitor.width, workarea->x + workarea->width);
  const double y1 = std::min(monitor.y + monitor.height, workarea->y + workarea->height);
  if (x1 <= x0 || y1 <= y0) return monitor;
  return {x0, y0, x1 - x0, y1 - y0};
}

WindowSystem::WindowSystem(std::string display_name, std::string own_wm_class,
                           std::chrono::milliseconds activation_bound, int window_scale)
    : display_name_(std::move(display_name)),
      own_wm_class_(std::move(own_wm_class)),
      activation_bound_(activation_bound),
      scale_(std::max(1, window_scale)) {}

Display* WindowSystem::connection() {
  if (!display_) display_ = open_display(display_name_);
  return display_.get();
}

bool WindowSystem::connected() {
  std::lock_guard lock(mutex_);
  return connection() != nullptr;
}

std::optional<unsigned long> WindowSystem::active_window() {
  Display* d = connection();
  if (!d) return std::nullopt;
  auto values = read_cardinals(d, DefaultRootWindow(d), atom(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
  if (values.empty() || values[0] == 0) return std::nullopt;
  return values[0];
}

// The window's WM_CLASS class (its instance when it has no class); nullopt
// when the window is gone.
std::optional<std::string> WindowSystem::wm_class_of(unsigned long window) {
  Display* d = display_.get();
  std::string wm_class;
  ErrorTrap trap(d);
  XClassHint hint{};
  if (XGetClassHint(d, window, &hint)) {
    if (hint.res_class) wm_class = hint.res_class;
    if (wm_class.empty() && hint.res_name) wm_class = hint.res_name;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  if (trap.code() != 0) return std::nullopt;
  return wm_class;
}

// Our own windows: by class, and by process id for windows whose class a
// toolkit chose.
bool WindowSystem::is_own_window(unsigned long window, const std::string& wm_class) {
  Display* d = display_.get();
  auto pid = read_cardinals(d, window, atom(d, "_NET_WM_PID"), XA_CARDINAL);
  if (!pid.empty() && pid[0] == static_cast<unsigned long>(::getpid())) return true;
  return !own_wm_class_.empty() && wm_class == own_wm_class_;
}

std::optional<AppIdentity> WindowSystem::frontmost_app() {
  std::lock_guard lock(mutex_);
  auto window = active_window();
  if (!window) return std::nullopt;
  const std::optional<std::string> wm_class = wm_class_of(*window);
  if (!wm_class) return std::nullopt;  // the window is gone already
  if (is_own_window(*window, *wm_class)) return std::nullopt;
  return AppIdentity{window_id_text(*window), *wm_class};
}

std::vector<std::string> WindowSystem::open_app_ids() {
  std::lock_guard lock(mutex_);
  Display* d = connection();
  if (!d) return {};
  std::vector<std::string> ids;
  for (const unsigned long window : read_cardinals(d, DefaultRootWindow(d), atom(d, "_NET_CLIENT_LIST"), XA_WINDOW)) {
    const std::optional<std::string> wm_class = wm_class_of(window);
    if (!wm_class || wm_class->empty() || is_own_window(window, *wm_class)) continue;
    if (std::ranges::find(ids, *wm_class) == ids.end()) ids.push_back(*wm_class);
  }
  return ids;
}

void WindowSystem::activate_app(const AppIdentity& app) {
  std::lock_guard lock(mutex_);
  auto window = parse_window_id(app.id);
  Display* d = connection();
  if (!window || !d) return;
  {
    ErrorTrap trap(d);
    XWindowAttributes attrs;
    XGetWindowAttributes(d, *window, &attrs);
    if (trap.code() != 0) {
      std::fprintf(stderr, "[Focus] Window %s (%s) no longer exists; focus left as it is\n", app.id.c_str(),
                   app.name.c_str());
      return;
    }
  }
  if (active_window() == *window) return;
  const Window root = DefaultRootWindow(d);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = *window;
  ev.xclient.message_type = atom(d, "_NET_ACTIVE_WINDOW");
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;  // source: a pager, acting for the user
  ev.xclient.data.l[1] = CurrentTime;
  ev.xclient.data.l[2] = 0;
  XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(d);
  const auto deadline = std::chrono::steady_clock::now() + activation_bound_;
  while (std::chrono::steady_clock::now() < deadline) {
    if (active_window() == *window) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::fprintf(stderr, "[Focus] Window %s (%s) was not activated within %lld ms\n", app.id.c_str(), app.name.c_str(),
               static_cast<long long>(activation_bound_.count()));
}

bool WindowSystem::belongs_to_active_app(unsigned long window) {
  std::lock_guard lock(mutex_);
  const auto active = active_window();
  if (!active || window == 0) return false;
  Display* d = display_.get();
  ErrorTrap trap(d);  // the window may be gone already
  const Atom pid_atom = atom(d, "_NET_WM_PID");
  auto pid_of = [&](Window w) {
    auto pid = read_cardinals(d, w, pid_atom, XA_CARDINAL);
    return pid.empty() ? 0UL : pid[0];
  };
  const unsigned long active_pid = pid_of(*active);
  // From the window up to the root: the active window, or a window of its process.
  for (Window w = window; w != 0;) {
    if (w == *active) return true;
    if (active_pid != 0 && pid_of(w) == active_pid) return true;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == root) break;
    w = parent;
  }
  return false;
}

std::expected<Point, std::string> WindowSystem::mouse_location() {
  std::lock_guard lock(mutex_);
  Display* d = connection();
  if (!d) return std::unexpected("Cannot open X display");
  Window root_ret, child;
  int rx, ry, wx, wy;
  unsigned mask;
  if (!XQueryPointer(d, DefaultRootWindow(d), &root_ret, &child, &rx, &ry, &wx, &wy, &mask))
    return std::unexpected("The pointer is on another screen");
  return Point{rx / scale_, ry / scale_};
}

std::vector<Screen> WindowSystem::screens() {
  std::lock_guard lock(mutex_);
  Display* d = connection();
  std::vector<Screen> result;
  if (!d) return result;
  const Window root = DefaultRootWindow(d);

  std::optional<Rect> workarea;
  auto desktop = read_cardinals(d, root, atom(d, "_NET_CURRENT_DESKTOP"), XA_CARDINAL);
  auto areas = read_cardinals(d, root, atom(d, "_NET_WORKAREA"), XA_CARDINAL);
  const size_t index = desktop.empty() ? 0 : desktop[0];
  if (areas.size() >= (index + 1) * 4) {
    const auto* a = &areas[index * 4];
    workarea = Rect{static_cast<double>(static_cast<long>(a[0])), static_cast<double>(static_cast<long>(a[1])),
                    static_cast<double>(a[2]), static_cast<double>(a[3])};
  }

  int event_base, error_base;
  if (XRRQueryExtension(d, &event_base, &error_base)) {
    int count = 0;
    if (XRRMonitorInfo* monitors = XRRGetMonitors(d, root, True, &count)) {
      for (int i = 0; i < count; ++i) {
        Rect frame{static_cast<double>(monitors[i].x), static_cast<double>(monitors[i].y),
                   static_cast<double>(monitors[i].width), static_cast<double>(monitors[i].height)};
        Screen screen{frame, visible_frame(frame, workarea)};
        // The primary monitor comes first.
        if (monitors[i].primary)
          result.insert(result.begin(), screen);
        else
          result.push_back(screen);
      }
      XRRFreeMonitors(monitors);
    }
  }
  if (result.empty()) {
    Rect frame{0, 0, static_cast<double>(DisplayWidth(d, DefaultScreen(d))),
               static_cast<double>(DisplayHeight(d, DefaultScreen(d)))};
    result.push_back({frame, visible_frame(frame, workarea)});
  }
  const auto to_points = [this](const Rect& r) {
    return Rect{r.x / scale_, r.y / scale_, r.width / scale_, r.height / scale_};
  };
  for (Screen& screen : result) {
    screen.frame = to_points(screen.frame);
    screen.visible_frame = to_points(screen.visible_frame);
  }
  return result;
}

}  // namespace velto::x11
