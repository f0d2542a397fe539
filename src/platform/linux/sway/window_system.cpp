#include "platform/linux/sway/window_system.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <thread>

namespace velto::sway {
namespace {

using namespace std::chrono_literals;

std::optional<std::int64_t> parse_con_id(const std::string& text) {
  std::int64_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
  return id;
}

velto::Rect to_rect(const Rect& r) { return {double(r.x), double(r.y), double(r.width), double(r.height)}; }

}  // namespace

WindowSystem::WindowSystem(Options options) : activation_bound_(options.activation_bound) {
  auto socket =
      options.socket.empty() ? socket_from_environment() : std::expected<std::string, std::string>(options.socket);
  if (socket) {
    if (auto client = Client::connect(*socket, options.ipc_timeout)) {
      client_.emplace(std::move(*client));
    } else {
      std::fprintf(stderr, "[Windows] %s\n", client.error().c_str());
    }
  } else {
    std::fprintf(stderr, "[Windows] %s\n", socket.error().c_str());
  }
  if (!client_) {
    std::fprintf(stderr,
                 "[Windows] Without sway's IPC the focused window is unknown: the window typed in is not "
                 "focused again, and the panel is not placed at the text\n");
  }
}

std::optional<Window> WindowSystem::focused_window() {
  std::lock_guard lock(mutex_);
  if (!client_) return std::nullopt;
  auto window = client_->focused_window();
  if (!window) {
    std::fprintf(stderr, "[Windows] %s\n", window.error().c_str());
    return std::nullopt;
  }
  return *window;
}

// The focused view: its container id activates it again; its app_id (the
// X11 class of an Xwayland view) names the application.
std::optional<AppIdentity> WindowSystem::frontmost_app() {
  auto window = focused_window();
  if (!window || window->pid == ::getpid()) return std::nullopt;  // this program's own windows
  return AppIdentity{std::to_string(window->con_id), window->app_id};
}

void WindowSystem::activate_app(const AppIdentity& app) {
  const auto con_id = parse_con_id(app.id);
  if (!con_id) {
    std::fprintf(stderr, "[Focus] \"%s\" (%s) is no window of this session; focus left as it is\n", app.id.c_str(),
                 app.name.c_str());
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (!client_) return;
    auto focused = client_->focus_window(*con_id);
    if (!focused) {
      std::fprintf(stderr, "[Focus] Window %s (%s) was not focused: %s\n", app.id.c_str(), app.name.c_str(),
                   focused.error().c_str());
      return;
    }
  }
  // sway answers once it moved the focus; the tree says when it shows it.
  const auto deadline = std::chrono::steady_clock::now() + activation_bound_;
  for (;;) {
    if (auto window = focused_window(); window && window->con_id == *con_id) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(5ms);
  }
  std::fprintf(stderr, "[Focus] Window %s (%s) was not focused within %lld ms\n", app.id.c_str(), app.name.c_str(),
               static_cast<long long>(activation_bound_.count()));
}

std::vector<std::string> WindowSystem::open_app_ids() {
  std::vector<Window> windows;
  {
    std::lock_guard lock(mutex_);
    if (!client_) return {};
    auto all = client_->windows();
    if (!all) {
      std::fprintf(stderr, "[Windows] %s\n", all.error().c_str());
      return {};
    }
    windows = std::move(*all);
  }
  std::vector<std::string> ids;
  for (const Window& window : windows) {
    if (window.pid == ::getpid() || window.app_id.empty()) continue;
    if (std::ranges::find(ids, window.app_id) == ids.end()) ids.push_back(window.app_id);
  }
  return ids;
}

std::optional<WindowPlace> WindowSystem::frontmost_window() {
  auto window = focused_window();
  if (!window) return std::nullopt;
  return WindowPlace{std::to_string(window->con_id), to_rect(window->rect), window->pid, window->x11};
}

std::expected<velto::Point, std::string> WindowSystem::mouse_location() {
  std::optional<velto::Rect> window;
  if (auto focused = focused_window()) window = to_rect(focused->rect);
  auto place = velto::bottom_centre_of_screen(screens(), window);
  if (!place) return std::unexpected(std::string("sway reports no active output"));
  return *place;
}

std::vector<velto::Screen> WindowSystem::screens() {
  std::lock_guard lock(mutex_);
  if (!client_) return {};
  auto outputs = client_->outputs();
  if (!outputs) {
    std::fprintf(stderr, "[Screens] %s\n", outputs.error().c_str());
    return {};
  }
  auto workspaces = client_->workspaces();
  std::vector<velto::Screen> screens;
  for (const Output& output : *outputs) {
    if (!output.active || output.rect.width <= 0 || output.rect.height <= 0) continue;
    velto::Screen screen{to_rect(output.rect), to_rect(output.rect)};
    if (workspaces) {
      for (const Workspace& workspace : *workspaces) {
        if (workspace.visible && workspace.output == output.name && workspace.rect.width > 0 &&
            workspace.rect.height > 0) {
          screen.visible_frame = to_rect(workspace.rect);
        }
      }
    }
    screens.push_back(screen);
  }
  std::ranges::stable_partition(screens, [](const velto::Screen& s) { return s.frame.x == 0 && s.frame.y == 0; });
  return screens;
}

}  // namespace velto::sway
