#include "keyboard_triggers/key_listener.hpp"

#include "base/app.hpp"
#include "base/background.hpp"
#include "desktop/key_chords.hpp"
#include "desktop/keyboard.hpp"
#include "base/log_line.hpp"
#include "desktop/window_utils.hpp"
#include "inline_mode/placement.hpp"
#include "inline_mode/state.hpp"
#include "velto/names.hpp"

namespace velto {

std::atomic<bool> LISTENER_ACTIVE{true};
std::atomic<bool> GLOBALLY_DISABLED{false};
std::atomic<bool> OPTION_IS_DOWN{false};
std::atomic<bool> OTHER_KEY_WHILE_OPTION{false};
std::atomic<std::uint8_t> OPTION_TAP_COUNT{0};
std::atomic<std::uint64_t> FIRST_TAP_TIME{0};
std::atomic<bool> DEBOUNCE_PENDING{false};

namespace {

std::atomic<bool> g_tap_running{false};

// Event names built once: emitting from the tap must not allocate for them.
const std::string kTriggerInline = event::trigger_inline_mode;
const std::string kTriggerPopup = event::trigger_popup_mode;
const std::string kConfirm = event::inline_preview_confirm;
const std::string kCancel = event::inline_preview_cancel;
const std::string kToggleSettings = event::inline_toggle_settings;
const std::string kInlinePreview = "inline-preview";

void clear_tap_state(App& app) {
  OPTION_TAP_COUNT.store(0);
  DEBOUNCE_PENDING.store(false);
  OPTION_IS_DOWN.store(false);
  OTHER_KEY_WHILE_OPTION.store(false);
  FIRST_TAP_TIME.store(0);
  app.inline_session.panel.MOUSE_INSIDE_CARD.store(false);
}

void emit(App& app, const std::string& event) { app.events.emit(event, nullptr); }

void on_mouse_down(App& app, const InputEvent& event) {
  if (!app.inline_session.inline_state_is_active()) return;
  if (!app.inline_session.panel.is_point_in_preview_window(event.location.x, event.location.y)) emit(app, kCancel);
}

void on_mouse_moved(App& app, const InputEvent& event) {
  PanelLayout& panel = app.inline_session.panel;
  if (!app.inline_session.inline_state_is_active()) return;
  const bool inside = panel.is_point_in_preview_window(event.location.x, event.location.y);
  if (panel.MOUSE_INSIDE_CARD.exchange(inside) == inside) return;
  Shell& shell = app.shell;
  ensure_main_thread(shell, [&shell, inside] {
    if (shell.window_exists(kInlinePreview)) (void)shell.set_click_through(kInlinePreview, !inside);
  });
}

void on_flags_changed(App& app, const InputEvent& event) {
  if (event.flags & kFlagOption) {
    OPTION_IS_DOWN.store(true);
    OTHER_KEY_WHILE_OPTION.store(false);
    return;
  }
  if (!OPTION_IS_DOWN.exchange(false)) return;
  if (OTHER_KEY_WHILE_OPTION.load()) return;
  const std::uint8_t state = app.inline_session.INLINE_STATE.load();
  if (state == 1 || state == 2) {
    emit(app, kToggleSettings);
    return;
  }
  if (!LISTENER_ACTIVE.load() || state != 0) return;
  const std::uint64_t now = app.clock.now_millis();
  switch (OPTION_TAP_COUNT.load()) {
    case 0:
      OPTION_TAP_COUNT.store(1);
      FIRST_TAP_TIME.store(now);
      break;
    case 1:
      // Unsigned difference: a clock that went backwards counts as late.
      if (now - FIRST_TAP_TIME.load() <= kTapWindowMs) {
        OPTION_TAP_COUNT.store(2);
        start_debounce_timer(app);
      } else {
        OPTION_TAP_COUNT.store(1);
        FIRST_TAP_TIME.store(now);
      }
      break;
    case 2:
      OPTION_TAP_COUNT.store(0);
      DEBOUNCE_PENDING.store(false);
      emit(app, kTriggerPopup);
      break;
    default:
      OPTION_TAP_COUNT.store(0);
      break;
  }
}

TapDecision on_key(App& app, const InputEvent& event) {
  if (SIMULATING_KEYS.load()) return TapDecision::Pass;
  const bool down = event.type == InputEventType::KeyDown;
  const std::uint16_t code = event.key_code;
  switch (app.inline_session.INLINE_STATE.load()) {
    case 1:  // LOADING
      if (code == key::Escape) {
        if (down) emit(app, kCancel);
        return TapDecision::Swallow;
      }
      return is_text_affecting_key(code, event.flags) ? TapDecision::Swallow : TapDecision::Pass;
    case 2:  // PREVIEW
      if (code == key::Return) {
        if (down) emit(app, kConfirm);
        return TapDecision::Swallow;
      }
      if (code == key::Escape) {
        if (down) emit(app, kCancel);
        return TapDecision::Swallow;
      }
      return is_text_affecting_key(code, event.flags) ? TapDecision::Swallow : TapDecision::Pass;
    case 0:  // IDLE
      if (down && LISTENER_ACTIVE.load()) {
        if (OPTION_IS_DOWN.load()) {
          OTHER_KEY_WHILE_OPTION.store(true);
        } else {
          OPTION_TAP_COUNT.store(0);
          DEBOUNCE_PENDING.store(false);
        }
      }
      return TapDecision::Pass;
    default:
      return TapDecision::Pass;
  }
}

}  // namespace

void resume_listener(App& app) {
  if (GLOBALLY_DISABLED.load()) return;
  LISTENER_ACTIVE.store(true);
  clear_tap_state(app);
}

void suspend_listener() { LISTENER_ACTIVE.store(false); }

void disable_listener_globally() {
  GLOBALLY_DISABLED.store(true);
  LISTENER_ACTIVE.store(false);
}

void enable_listener_globally(App& app) {
  GLOBALLY_DISABLED.store(false);
  LISTENER_ACTIVE.store(true);
  clear_tap_state(app);
}

bool is_text_affecting_key(std::uint16_t code, std::uint64_t flags) {
  if (flags & (kFlagCommand | kFlagControl)) return false;
  if (code <= 49) return true;
  switch (code) {
    case 51:
    case 65: case 67: case 69: case 75: case 78: case 81:
    case 82: case 83: case 84: case 85: case 86: case 87: case 88: case 89: case 91: case 92:
    case 117:
    case 123: case 124: case 125: case 126:
      return true;
    default:
      return false;
  }
}

TapDecision handle_input_event(App& app, const InputEvent& event) {
  switch (event.type) {
    case InputEventType::LeftMouseDown:
    case InputEventType::RightMouseDown:
      on_mouse_down(app, event);
      return TapDecision::Pass;
    case InputEventType::MouseMoved:
      on_mouse_moved(app, event);
      return TapDecision::Pass;
    case InputEventType::FlagsChanged:
      on_flags_changed(app, event);
      return TapDecision::Pass;
    case InputEventType::KeyDown:
    case InputEventType::KeyUp:
      return on_key(app, event);
  }
  // An event type outside the vocabulary is treated like a key event would
  // be for an unknown key: it passes untouched.
  return TapDecision::Pass;
}

void start_debounce_timer(App& app) {
  if (DEBOUNCE_PENDING.exchange(true)) return;
  spawn_background([&app] {
    app.clock.sleep_for(std::chrono::milliseconds(kDecisionDelayMs));
    if (!DEBOUNCE_PENDING.exchange(false)) return;
    if (OPTION_TAP_COUNT.load() != 2) return;
    OPTION_TAP_COUNT.store(0);
    emit(app, kTriggerInline);
  });
}

bool listener_running() { return g_tap_running.load(); }

void start_listener(App& app) {
  if (g_tap_running.exchange(true)) return;
  auto ran = app.desktop.run_event_tap([&app](const InputEvent& event) { return handle_input_event(app, event); });
  g_tap_running.store(false);
  if (!ran) {
    log_err("Failed to create event tap: " + ran.error() +
            ". Ensure accessibility is enabled and the program may observe the keyboard.");
  }
}

}  // namespace velto
