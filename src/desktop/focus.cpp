#include "desktop/focus.hpp"

#include <mutex>

#include "app/app.hpp"
#include "desktop/background.hpp"
#include "desktop/clipboard.hpp"
#include "desktop/key_chords.hpp"
#include "desktop/keyboard.hpp"
#include "keyboard_triggers/key_listener.hpp"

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

std::expected<nlohmann::json, std::string> paste_to_app(App& app, const std::string& window_label,
                                                        const std::string& text) {
  SavedClipboard saved = save_clipboard(app.desktop);
  if (auto written = set_clipboard_text(app.desktop, text); !written) {
    return std::unexpected(written.error());
  }
  if (auto hidden = app.shell.hide_window(window_label); !hidden) {
    (void)restore_clipboard(app.desktop, saved);
    return std::unexpected(hidden.error());
  }
  restore_focused_app(app.desktop);
  app.clock.sleep_for(std::chrono::milliseconds(50));
  if (auto pasted = simulate_chord(app.desktop, app.clock, active_chords().paste); !pasted) {
    (void)restore_clipboard(app.desktop, saved);
    return std::unexpected(pasted.error());
  }
  resume_listener();
  if (saved) {
    Desktop& desktop = app.desktop;
    Clock& clock = app.clock;
    spawn_background([&desktop, &clock, saved] {
      clock.sleep_for(std::chrono::milliseconds(500));
      (void)restore_clipboard(desktop, saved);
    });
  }
  return nlohmann::json(nullptr);
}

}  // namespace velto
