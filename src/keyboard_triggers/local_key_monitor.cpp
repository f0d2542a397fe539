#include "keyboard_triggers/local_key_monitor.hpp"

#include "base/app.hpp"
#include "desktop/key_chords.hpp"
#include "base/log_line.hpp"
#include "desktop/window_utils.hpp"
#include "velto/names.hpp"

namespace velto {

std::atomic<bool> MONITOR_INSTALLED{false};
std::atomic<bool> OPTION_DOWN{false};
std::atomic<std::uint8_t> TAP_COUNT{0};
std::atomic<std::uint64_t> LAST_TAP_MS{0};
std::atomic<bool> PREVIEW_VISIBLE{false};

void start_local_monitor(App& app) {
  if (MONITOR_INSTALLED.exchange(true)) return;
  ensure_main_thread(app.shell, [&app] {
    auto installed = app.shell.set_local_key_monitor(
        [&app](const InputEvent& event) { return handle_local_event(app, event); });
    if (!installed) log_err("Failed to install the local key monitor: " + installed.error());
  });
}

TapDecision handle_local_event(App& app, const InputEvent& event) {
  if (event.type == InputEventType::KeyDown) {
    if (!PREVIEW_VISIBLE.load()) return TapDecision::Pass;
    if (event.key == Key::Return) {
      app.events.emit(event::local_enter, nullptr);
      return TapDecision::Swallow;
    }
    if (event.key == Key::Escape) {
      app.events.emit(event::local_escape, nullptr);
      return TapDecision::Swallow;
    }
    return TapDecision::Pass;
  }
  if (event.type == InputEventType::FlagsChanged) {
    if (event.modifiers.has(Modifier::Alt)) {
      OPTION_DOWN.store(true);
    } else if (OPTION_DOWN.exchange(false)) {
      const std::uint64_t now = app.clock.now_millis();
      if (TAP_COUNT.load() != 0 && now - LAST_TAP_MS.load() <= 500) {
        TAP_COUNT.store(0);
        LAST_TAP_MS.store(0);
        app.events.emit(event::local_option_double_tap, nullptr);
      } else {
        TAP_COUNT.store(1);
        LAST_TAP_MS.store(now);
      }
    }
  }
  return TapDecision::Pass;
}

}  // namespace velto
