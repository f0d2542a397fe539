#include "keyboard_triggers/local_key_monitor.hpp"

#include <optional>

#include "base/app.hpp"
#include "base/log_line.hpp"
#include "velto/names.hpp"

namespace velto {

void LocalKeyMonitor::start(App& app) {
  if (MONITOR_INSTALLED.exchange(true)) return;
  app.shell.run_on_main([this, &app] {
    auto installed = app.shell.set_local_key_monitor(
        [this, &app](const InputEvent& event) { return handle_local_event(app, event); });
    if (!installed) log_err("Failed to install the local key monitor: " + installed.error());
  });
}

namespace {

// Where the desktop lets no program see another's keys (Wayland), the inline
// panel takes the keyboard while it is shown, and its Return and Escape
// arrive here: they end the panel as the system-wide listener's would.
std::optional<TapDecision> end_inline_panel(App& app, const PanelView& panel, Key key) {
  const InlineState state = panel.inline_state();
  if (state == InlineState::Idle) return std::nullopt;
  if (key == Key::Escape) {
    app.events.emit(event::inline_preview_cancel, nullptr);
    return TapDecision::Swallow;
  }
  if (key == Key::Return && state == InlineState::Preview) {  // an answer to confirm
    app.events.emit(event::inline_preview_confirm, nullptr);
    return TapDecision::Swallow;
  }
  if (key == Key::Tab) {  // the next instruction
    app.events.emit(event::inline_cycle_instruction, nullptr);
    return TapDecision::Swallow;
  }
  return std::nullopt;
}

}  // namespace

TapDecision LocalKeyMonitor::handle_local_event(App& app, const InputEvent& event) {
  if (event.type == InputEventType::KeyDown) {
    if (auto ended = end_inline_panel(app, panel_, event.key)) return *ended;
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
  if (event.type == InputEventType::FlagsChanged &&
      taps_.follow_option(event, OPTION_DOWN) == TapDetector::OptionChange::Released) {
    // Unlike the system-wide listener, every release is a tap (keys pressed
    // meanwhile or not), and a pair needs no decision delay.
    const std::uint64_t now = app.clock.now_millis();
    if (TAP_COUNT.load() != 0 && taps_.within_tap_window(LAST_TAP_MS.load(), now)) {
      TAP_COUNT.store(0);
      LAST_TAP_MS.store(0);
      app.events.emit(event::local_option_double_tap, nullptr);
    } else {
      TAP_COUNT.store(1);
      LAST_TAP_MS.store(now);
    }
  }
  return TapDecision::Pass;
}

}  // namespace velto
