/*
 * Answers which window is in front and focuses a recorded one again, asking the shell extension
 * first and falling back when it gives no answer. The prefix of an identity ties the two halves
 * together: frontmost_app() writes it, and activate_app() reads it to choose the way back to the
 * window. focused() is the common entry to the extension and keeps "no answer" apart from "no
 * window has the focus", since only the first allows a fallback.
 */
#include "platform/linux/gnome/window_system.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <thread>

namespace velto::gnome {
namespace {

constexpr std::string_view kPrefix = "gnome:";
constexpr std::string_view kAccessiblePrefix = "atspi:";

}  // namespace

std::string shell_window_identity(std::uint64_t id) { return std::string(kPrefix) + std::to_string(id); }

// Accepts just what shell_window_identity() writes: "gnome:42" gives 42, while "gnome:",
// "gnome:42x", "gnome:0" and a number beyond 64 bits give nullopt.
std::optional<std::uint64_t> shell_window_id(const std::string& identity) {
  if (!identity.starts_with(kPrefix)) return std::nullopt;
  const char* begin = identity.data() + kPrefix.size();
  const char* end = identity.data() + identity.size();
  std::uint64_t id = 0;
  const auto [stop, error] = std::from_chars(begin, end, id);
  if (error != std::errc() || stop != end || begin == end || id == 0) return std::nullopt;
  return id;
}

WindowSystem::WindowSystem(ShellExtension& extension, x11::WindowSystem& x11,
                           std::chrono::milliseconds activation_bound)
    : extension_(extension), x11_(x11), activation_bound_(activation_bound) {}

WindowSystem::Focused WindowSystem::focused() {
  auto window = extension_.focused_window();
  // The error text is dropped here; callers see answered as false.
  if (!window) return {};
  return {true, *window};
}

std::optional<AppIdentity> WindowSystem::frontmost_app() {
  const Focused front = focused();
  if (!front.answered) {
    // X11 goes first because its identity can be focused again, which an "atspi:" one cannot.
    if (auto app = x11_.frontmost_app()) return app;
    if (!accessibility_) return std::nullopt;
    auto native = accessibility_->focused_application();
    if (!native || native->pid == ::getpid() || native->name.empty()) return std::nullopt;
    return AppIdentity{std::string(kAccessiblePrefix) + std::to_string(native->pid), native->name};
  }
  // An answer without a window is final: the X11 windows are not asked then. A pid the shell did
  // not tell is 0 and so does not match this process.
  if (!front.window || front.window->pid == ::getpid()) return std::nullopt;  // this program's own windows
  return AppIdentity{shell_window_identity(front.window->id), front.window->wm_class};
}

void WindowSystem::activate_app(const AppIdentity& app) {
  if (app.id.starts_with(kAccessiblePrefix)) {
    std::fprintf(stderr,
                 "[Focus] %s is a native window, which only Velto's GNOME Shell extension can focus; focus "
                 "left as it is\n",
                 app.name.c_str());
    return;
  }
  const std::optional<std::uint64_t> id = shell_window_id(app.id);
  if (!id) return x11_.activate_app(app);  // recorded while only the X11 windows were known
  auto activated = extension_.activate(*id);
  if (!activated) {
    std::fprintf(stderr, "[Focus] Window %s (%s) was not focused: %s\n", app.id.c_str(), app.name.c_str(),
                 activated.error().c_str());
    return;
  }
  if (!*activated) {
    std::fprintf(stderr, "[Focus] Window %s (%s) is gone; focus left as it is\n", app.id.c_str(), app.name.c_str());
    return;
  }
  // The shell moves the focus within its frame: wait until it shows.
  const auto deadline = std::chrono::steady_clock::now() + activation_bound_;
  // The focus is checked before the deadline, so even a bound of zero gets one look. An unanswered
  // question counts as not focused yet and the loop goes on.
  for (;;) {
    if (const Focused front = focused(); front.window && front.window->id == *id) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::fprintf(stderr, "[Focus] Window %s (%s) was not focused within %lld ms\n", app.id.c_str(), app.name.c_str(),
               static_cast<long long>(activation_bound_.count()));
}

std::optional<WindowPlace> WindowSystem::frontmost_window() {
  const Focused front = focused();
  if (front.answered) {
    if (!front.window) return std::nullopt;
    const ShellWindow& w = *front.window;
    // Unlike frontmost_app(), this does not leave out the program's own windows.
    return WindowPlace{shell_window_identity(w.id), w.frame, w.pid, w.x11, w.buffer};
  }
  // Without the extension an X11 window in front is still known, and its
  // applications answer in root coordinates; a native one is not.
  if (auto app = x11_.frontmost_app()) return WindowPlace{app->id, Rect{}, 0, true, std::nullopt};
  return std::nullopt;
}

std::expected<Point, std::string> WindowSystem::mouse_location() {
  std::optional<Rect> window;
  // Without an answer or a focused window, the choice of screen is left to
  // bottom_centre_of_screen().
  if (const Focused front = focused(); front.window) window = front.window->frame;
  auto place = bottom_centre_of_screen(screens(), window);
  if (!place) return std::unexpected(std::string("Xwayland reports no screen"));
  return *place;
}

}  // namespace velto::gnome
