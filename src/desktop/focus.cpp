#include "desktop/focus.hpp"

#include <mutex>


namespace velto {
namespace {

std::mutex g_previous_mutex;
std::optional<AppIdentity> PREVIOUS_APP_BUNDLE;

}  // namespace

bool is_own_application(const AppIdentity& app) {
  // The bundle identifier, and the window class the GTK shell gives our windows.
  return app.name == "com.tryvelto.velto" || app.name == "velto" || app.name == "Velto";
}

void store_focused_app(Desktop& desktop) {
  auto front = desktop.frontmost_app();
  if (!front) return;
  if (front->id.empty() || front->id == "missing value" || is_own_application(*front)) return;
  std::lock_guard lock(g_previous_mutex);
  PREVIOUS_APP_BUNDLE = std::move(*front);
}

void restore_focused_app(Desktop& desktop) {
  std::optional<AppIdentity> recorded = recorded_focused_app();
  if (!recorded) return;
  desktop.activate_app(*recorded);
}

std::optional<AppIdentity> recorded_focused_app() {
  std::lock_guard lock(g_previous_mutex);
  return PREVIOUS_APP_BUNDLE;
}

void forget_focused_app() {
  std::lock_guard lock(g_previous_mutex);
  PREVIOUS_APP_BUNDLE.reset();
}

}  // namespace velto
