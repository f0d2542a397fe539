/*
 * Keeps one application identity behind a mutex, so that focus can go back to it later; a new
 * record replaces the old one, and restoring leaves it in place.
 */
#include "desktop/focus.hpp"

namespace velto {

bool is_own_application(const AppIdentity& app) {
  // The bundle identifier, and the window class the GTK shell gives our windows.
  return app.name == "com.tryvelto.velto" || app.name == "velto" || app.name == "Velto";
}

void FocusMemory::store_focused_app(Windows& windows) {
  auto front = windows.frontmost_app();
  if (!front) return;
  // Returning here keeps the earlier record, so opening one of the program's own windows does not
  // erase it.
  if (front->id.empty() || front->id == "missing value" || is_own_application(*front)) return;
  std::lock_guard lock(mutex_);
  PREVIOUS_APP_BUNDLE = std::move(*front);
}

void FocusMemory::restore_focused_app(Windows& windows) const {
  // Works on a copy, so the mutex is not held during the activation.
  std::optional<AppIdentity> recorded = recorded_focused_app();
  if (!recorded) return;
  windows.activate_app(*recorded);
}

std::optional<AppIdentity> FocusMemory::recorded_focused_app() const {
  std::lock_guard lock(mutex_);
  return PREVIOUS_APP_BUNDLE;
}

void FocusMemory::forget_focused_app() {
  std::lock_guard lock(mutex_);
  PREVIOUS_APP_BUNDLE.reset();
}

}  // namespace velto
