/*
 * Asks Hyprland over its request socket about windows and monitors and turns the replies into the
 * program's own types. The constructor picks the socket and tries it once with a monitor request.
 * The later questions go through the same client_, and those about the focused window share
 * active_window(). A failed request is logged and becomes an empty result, so callers see "nothing
 * known" and not an exception.
 */
#include "platform/linux/hyprland/window_system.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace velto::hyprland {
namespace {

using namespace std::chrono_literals;

velto::Rect to_rect(const Rect& r) { return {double(r.x), double(r.y), double(r.width), double(r.height)}; }

// An unset variable gives nullopt, while one set to nothing gives an empty string. The name is
// copied because getenv needs a terminating null, which a string_view does not promise.
std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool is_socket(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

WindowSystem::WindowSystem(Options options) : activation_bound_(options.activation_bound) {
  auto socket = options.socket.empty() ? socket_from_environment(environment_variable, is_socket)
                                       : std::expected<std::string, std::string>(options.socket);
  if (socket) {
    // The client is kept even when this first request fails: connected_ then stays false for good,
    // yet later questions are still sent.
    client_.emplace(*socket, options.ipc_timeout);
    if (auto monitors = client_->monitors()) {
      connected_ = true;
    } else {
      std::fprintf(stderr, "[Windows] %s\n", monitors.error().c_str());
    }
  } else {
    std::fprintf(stderr, "[Windows] %s\n", socket.error().c_str());
  }
  if (!connected_) {
    std::fprintf(stderr,
                 "[Windows] Without Hyprland's socket the focused window is unknown: the window typed in is not "
                 "focused again, and the panel is not placed at the text\n");
  }
}

std::optional<Window> WindowSystem::active_window() {
  if (!client_) return std::nullopt;
  auto window = client_->active_window();
  if (!window) {
    std::fprintf(stderr, "[Windows] %s\n", window.error().c_str());
    return std::nullopt;
  }
  return *window;
}

std::optional<AppIdentity> WindowSystem::frontmost_app() {
  auto window = active_window();
  // Leaving these out keeps the program from remembering itself as the application to return to.
  // frontmost_window() does not filter them and hands out the pid instead.
  if (!window || window->pid == ::getpid()) return std::nullopt;  // this program's own windows
  return AppIdentity{address_text(window->address), window->app_class};
}

void WindowSystem::activate_app(const AppIdentity& app) {
  const auto address = address_from_text(app.id);
  if (!address) {
    std::fprintf(stderr, "[Focus] \"%s\" (%s) is no window of this session; focus left as it is\n", app.id.c_str(),
                 app.name.c_str());
    return;
  }
  if (!client_) return;
  if (auto focused = client_->focus_window(*address); !focused) {
    std::fprintf(stderr, "[Focus] Window %s (%s) was not focused: %s\n", app.id.c_str(), app.name.c_str(),
                 focused.error().c_str());
    return;
  }
  // Hyprland answers once it handled the dispatch; the active window says
  // when the focus is there.
  const auto deadline = std::chrono::steady_clock::now() + activation_bound_;
  // Looks before it checks the time, so even a bound of zero gets one look. The bound does not cut
  // short a request under way: one begun at 499 ms of 500 may still end later and count as
  // success.
  for (;;) {
    if (auto window = active_window(); window && window->address == *address) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(5ms);
  }
  std::fprintf(stderr, "[Focus] Window %s (%s) was not focused within %lld ms\n", app.id.c_str(), app.name.c_str(),
               static_cast<long long>(activation_bound_.count()));
}

std::vector<std::string> WindowSystem::open_app_ids() {
  if (!client_) return {};
  auto windows = client_->windows();
  if (!windows) {
    std::fprintf(stderr, "[Windows] %s\n", windows.error().c_str());
    return {};
  }
  std::vector<std::string> ids;
  for (const Window& window : *windows) {
    if (!window.mapped || window.pid == ::getpid() || window.app_class.empty()) continue;
    // Keeps the order of first appearance: classes a, b, a give a, b. These ids are classes, not
    // the window addresses that activate_app() takes.
    if (std::ranges::find(ids, window.app_class) == ids.end()) ids.push_back(window.app_class);
  }
  return ids;
}

std::optional<WindowPlace> WindowSystem::frontmost_window() {
  auto window = active_window();
  if (!window) return std::nullopt;
  return WindowPlace{address_text(window->address), to_rect(window->rect), window->pid, window->xwayland};
}

std::expected<velto::Point, std::string> WindowSystem::mouse_location() {
  std::optional<velto::Rect> window;
  // Without an active window the rectangle stays empty, and the choice of monitor is left to
  // bottom_centre_of_screen.
  if (auto active = active_window()) window = to_rect(active->rect);
  auto place = velto::bottom_centre_of_screen(screens(), window);
  if (!place) return std::unexpected(std::string("Hyprland reports no monitor"));
  return *place;
}

std::vector<velto::Screen> WindowSystem::screens() {
  if (!client_) return {};
  auto monitors = client_->monitors();
  if (!monitors) {
    std::fprintf(stderr, "[Screens] %s\n", monitors.error().c_str());
    return {};
  }
  std::vector<velto::Screen> screens;
  for (const Monitor& monitor : *monitors) {
    const Rect& r = monitor.rect;
    if (monitor.disabled || r.width <= 0 || r.height <= 0) continue;
    velto::Screen screen{to_rect(r), to_rect(r)};
    // A 1920x1080 monitor at 0,0 with 30 reserved at the top leaves 1920x1050, starting at y = 30.
    const int width = r.width - monitor.reserved_left - monitor.reserved_right;
    const int height = r.height - monitor.reserved_top - monitor.reserved_bottom;
    // Reservations that leave nothing (a garbled reply) are not believed.
    if (width > 0 && height > 0 && monitor.reserved_left >= 0 && monitor.reserved_top >= 0) {
      screen.visible_frame = to_rect(Rect{r.x + monitor.reserved_left, r.y + monitor.reserved_top, width, height});
    }
    screens.push_back(screen);
  }
  // Stable, so the other monitors keep Hyprland's order: x positions 1920, 0, 3840 (all at y = 0)
  // become 0, 1920, 3840. With none at the origin, nothing moves.
  std::ranges::stable_partition(screens, [](const velto::Screen& s) { return s.frame.x == 0 && s.frame.y == 0; });
  return screens;
}

}  // namespace velto::hyprland
