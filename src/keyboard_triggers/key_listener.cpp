#include "keyboard_triggers/key_listener.hpp"

#include "base/app.hpp"
#include "base/background.hpp"
#include "base/log_line.hpp"
#include "desktop/keyboard.hpp"
#include "velto/names.hpp"

namespace velto {

namespace {

// Event names built once: emitting from the tap must not allocate for them.
const std::string kTriggerInline = event::trigger_inline_mode;
const std::string kTriggerPopup = event::trigger_popup_mode;
const std::string kFirstTap = event::inline_first_tap;
const std::string kSecondTap = event::inline_second_tap;
const std::string kConfirm = event::inline_preview_confirm;
const std::string kCancel = event::inline_preview_cancel;
const std::string kToggleSettings = event::inline_toggle_settings;
const std::string kCycleInstruction = event::inline_cycle_instruction;
const std::string kPointerPressed = event::inline_pointer_pressed;
const std::string kPointerMoved = event::inline_pointer_moved;
const std::string kInlinePreview = "inline-preview";

void emit(App& app, const std::string& event) { app.events.emit(event, nullptr); }

// The panel is up: waiting for the answer or showing it.
bool panel_up(const PanelView& panel) {
  const InlineState state = panel.inline_state();
  return state == InlineState::Loading || state == InlineState::Preview;
}

}  // namespace

void follow_pointer_over_card(App& app, PanelView& panel, double x, double y) {
  if (!panel_up(panel)) return;
  const bool inside = panel.is_point_in_card(x, y);
  if (panel.mouse_inside_card().exchange(inside) == inside) return;
  Shell& shell = app.shell;
  shell.run_on_main([&shell, inside] {
    if (shell.window_exists(kInlinePreview)) (void)shell.set_click_through(kInlinePreview, !inside);
  });
}

void KeyListener::on_mouse_moved(App& app, const InputEvent& event) {
  if (!panel_up(panel_)) return;
  if (event.location_known) {
    follow_pointer_over_card(app, panel_, event.location.x, event.location.y);
    return;
  }
  // The flow asks the desktop, off this thread; one question at a time.
  if (!POINTER_LOOKUP_PENDING.exchange(true)) emit(app, kPointerMoved);
}

void KeyListener::clear_tap_state() {
  OPTION_TAP_COUNT.store(0);
  DEBOUNCE_PENDING.store(false);
  THIRD_PRESS_DOWN.store(false);
  OPTION_IS_DOWN.store(false);
  OTHER_KEY_WHILE_OPTION.store(false);
  FIRST_TAP_TIME.store(0);
  OPTION_PRESS_TIME.store(0);
  panel_.mouse_inside_card().store(false);
}

void KeyListener::look_up_front_app(App& app) {
  lookups_.fetch_add(1);
  FRONT_APP_IGNORED.store(false);
  emit(app, kFirstTap);
}

void KeyListener::answer_front_app_lookup(std::uint64_t lookup, bool ignored) {
  if (lookups_.load() == lookup) FRONT_APP_IGNORED.store(ignored);
}

bool KeyListener::opens_third_tap() const {
  return LISTENER_ACTIVE.load() && !GLOBALLY_DISABLED.load() && OPTION_TAP_COUNT.load() == 2 && DEBOUNCE_PENDING.load();
}

bool KeyListener::masks_lone_option() const {
  if (!LISTENER_ACTIVE.load() || GLOBALLY_DISABLED.load()) return false;
  // Velto takes no tap in an ignored application: Alt there is the user's.
  if (panel_.inline_state() == InlineState::Idle && FRONT_APP_IGNORED.load()) return false;
  if (OTHER_KEY_WHILE_OPTION.load()) return false;  // a chord from its start
  switch (panel_.inline_state()) {
    case InlineState::Idle: break;
    case InlineState::Loading:
    case InlineState::Preview: return true;  // this tap is the panel's: it toggles its settings
    default: return false;
  }
  // A first tap is the user's: menu bars still open on it. The second is left
  // alone too: where the first opened a menu bar, the second closes it again,
  // and the line is read with the focus back in the text. Only a third would
  // open it once more (under the window the popup shows).
  return opens_third_tap();
}

void KeyListener::break_sequence() {
  OPTION_TAP_COUNT.store(0);
  DEBOUNCE_PENDING.store(false);
  THIRD_PRESS_DOWN.store(false);
}

bool KeyListener::take_open_decision(bool third_press) {
  // The timer leaves a decision to the third press under way.
  if (!DEBOUNCE_PENDING.load() && !third_press) return false;
  std::uint8_t two = 2;
  if (!OPTION_TAP_COUNT.compare_exchange_strong(two, 0)) return false;
  DEBOUNCE_PENDING.store(false);
  return true;
}

void KeyListener::on_mouse_down(App& app, const InputEvent& event) {
  // Alt with a pointer button (moving or resizing a window) is no tap.
  if (OPTION_IS_DOWN.load()) {
    OTHER_KEY_WHILE_OPTION.store(true);
    break_sequence();
  }
  if (event.type == InputEventType::OtherMouseDown) return;
  if (!panel_up(panel_)) return;
  // A click on or off a card shown inside the decision window ends the
  // decision: the user acts on the card.
  break_sequence();
  // A click whose place the tap does not know is never taken as one off the
  // card (it may be on the card's Replace): the flow asks the desktop, and
  // cancels only where the desktop knows the pointer is elsewhere.
  if (!event.location_known) {
    emit(app, kPointerPressed);
    return;
  }
  if (!panel_.is_point_in_card(event.location.x, event.location.y)) emit(app, kCancel);
}

TapDecision KeyListener::on_flags_changed(App& app, const InputEvent& event) {
  // The program's own chords carry modifiers: they are never taps.
  if (app.keyboard.SIMULATING_KEYS.load()) return TapDecision::Pass;
  const std::uint64_t now = app.clock.now_millis();
  switch (taps_.follow_option(event, OPTION_IS_DOWN)) {
    case TapDetector::OptionChange::Pressed:
      OPTION_PRESS_TIME.store(now);
      OTHER_KEY_WHILE_OPTION.store(TapDetector::other_modifier_held(event));
      // Pressed before the decision fell, the third tap is the user's choice
      // of popup mode even when its release comes after the decision delay.
      if (opens_third_tap()) THIRD_PRESS_DOWN.store(true);
      // Swallow asks the backend to keep this press from acting as a lone
      // Alt (menu bars opening on its release); applications still see Alt.
      return masks_lone_option() ? TapDecision::Swallow : TapDecision::Pass;
    case TapDetector::OptionChange::Held:
      // Another modifier joined (Alt+Shift), or the press repeated: only
      // the former makes Alt a modifier.
      if (TapDetector::other_modifier_held(event)) OTHER_KEY_WHILE_OPTION.store(true);
      return TapDecision::Pass;
    case TapDetector::OptionChange::None: return TapDecision::Pass;
    case TapDetector::OptionChange::Released: break;
  }
  // A third press the decision waited for ends the sequence whatever comes
  // of its release: popup mode, or nothing.
  const bool third_press = THIRD_PRESS_DOWN.exchange(false);
  const bool tapped = !OTHER_KEY_WHILE_OPTION.load() && !TapDetector::other_modifier_held(event) &&
                      taps_.short_enough(OPTION_PRESS_TIME.load(), now);
  if (!tapped) {
    // Alt was a modifier or held: the sequence starts over.
    if (panel_.inline_state() == InlineState::Idle || third_press) break_sequence();
    return TapDecision::Pass;
  }
  const InlineState state = panel_.inline_state();
  if (state == InlineState::Loading || state == InlineState::Preview) {
    // Up inside the decision window, the card came with the second release
    // (the line was read through accessibility): this tap is the third of
    // the sequence, as it would be without the card. After the window, a
    // tap is the panel's.
    emit(app, take_open_decision(third_press) ? kTriggerPopup : kToggleSettings);
    return TapDecision::Pass;
  }
  if (!LISTENER_ACTIVE.load() || state != InlineState::Idle) {
    if (third_press) break_sequence();
    return TapDecision::Pass;
  }
  switch (OPTION_TAP_COUNT.load()) {
    case 0:
      OPTION_TAP_COUNT.store(1);
      FIRST_TAP_TIME.store(now);
      look_up_front_app(app);
      break;
    case 1:
      if (FRONT_APP_IGNORED.load()) {
        // The double tap is ignored in this application: this tap starts
        // nothing, and counts as a first one again.
        FIRST_TAP_TIME.store(now);
        look_up_front_app(app);
      } else if (taps_.within_tap_window(FIRST_TAP_TIME.load(), now)) {
        OPTION_TAP_COUNT.store(2);
        // Told before the timer starts: work without side effects may begin
        // inside the decision window, and the trigger finds it announced.
        emit(app, kSecondTap);
        start_debounce_timer(app);
      } else {
        OPTION_TAP_COUNT.store(1);
        FIRST_TAP_TIME.store(now);
        look_up_front_app(app);
      }
      break;
    case 2:
      // Whoever takes the count from two decides: this release or the timer.
      if (take_open_decision(third_press)) emit(app, kTriggerPopup);
      break;
    default: OPTION_TAP_COUNT.store(0); break;
  }
  return TapDecision::Pass;
}

TapDecision KeyListener::on_key(App& app, const InputEvent& event) {
  if (app.keyboard.SIMULATING_KEYS.load()) return TapDecision::Pass;
  const bool down = event.type == InputEventType::KeyDown;
  const Key key = event.key;
  // A key pressed with Alt held (Alt+Tab, Alt+F4, a mnemonic) makes that
  // Alt a modifier, whatever the state.
  if (down && OPTION_IS_DOWN.load()) OTHER_KEY_WHILE_OPTION.store(true);
  // A key while the panel is up ends a decision still open: Escape or
  // Return on a card shown at the second release is the user's answer to
  // it, and no trigger may follow.
  if (down && panel_up(panel_)) break_sequence();
  // Tab on the panel (Shift+Tab too) moves to the next instruction; with
  // Alt, Control or Super it is a shortcut and is left to the rules below.
  if (key == Key::Tab && panel_up(panel_) &&
      !event.modifiers.has_any(Modifier::Alt | Modifier::Control | Modifier::Super)) {
    if (down) emit(app, kCycleInstruction);
    return TapDecision::Swallow;
  }
  switch (panel_.inline_state()) {
    case InlineState::Loading:
      if (key == Key::Escape) {
        if (down) emit(app, kCancel);
        return TapDecision::Swallow;
      }
      return is_text_affecting_key(key, event.modifiers) ? TapDecision::Swallow : TapDecision::Pass;
    case InlineState::Preview:
      if (key == Key::Return) {
        if (down) emit(app, kConfirm);
        return TapDecision::Swallow;
      }
      if (key == Key::Escape) {
        if (down) emit(app, kCancel);
        return TapDecision::Swallow;
      }
      return is_text_affecting_key(key, event.modifiers) ? TapDecision::Swallow : TapDecision::Pass;
    case InlineState::Idle:
      // Any key breaks a tap sequence, a pending decision included.
      if (down && LISTENER_ACTIVE.load()) break_sequence();
      return TapDecision::Pass;
    default: return TapDecision::Pass;
  }
}

void KeyListener::resume() {
  if (GLOBALLY_DISABLED.load()) return;
  LISTENER_ACTIVE.store(true);
  clear_tap_state();
}

void KeyListener::suspend() { LISTENER_ACTIVE.store(false); }

void KeyListener::disable_globally() {
  GLOBALLY_DISABLED.store(true);
  LISTENER_ACTIVE.store(false);
}

void KeyListener::enable_globally() {
  GLOBALLY_DISABLED.store(false);
  LISTENER_ACTIVE.store(true);
  clear_tap_state();
}

bool is_text_affecting_key(Key key, Modifiers modifiers) {
  // With Control or Super (Command) held a key is a shortcut, not typing.
  if (modifiers.has_any(Modifier::Control | Modifier::Super)) return false;
  switch (key) {
    // Keys that type or delete text or move the caret.
    case Key::A:
    case Key::B:
    case Key::C:
    case Key::D:
    case Key::E:
    case Key::F:
    case Key::G:
    case Key::H:
    case Key::I:
    case Key::J:
    case Key::K:
    case Key::L:
    case Key::M:
    case Key::N:
    case Key::O:
    case Key::P:
    case Key::Q:
    case Key::R:
    case Key::S:
    case Key::T:
    case Key::U:
    case Key::V:
    case Key::W:
    case Key::X:
    case Key::Y:
    case Key::Z:
    case Key::Digit0:
    case Key::Digit1:
    case Key::Digit2:
    case Key::Digit3:
    case Key::Digit4:
    case Key::Digit5:
    case Key::Digit6:
    case Key::Digit7:
    case Key::Digit8:
    case Key::Digit9:
    case Key::Minus:
    case Key::Equal:
    case Key::BracketLeft:
    case Key::BracketRight:
    case Key::Backslash:
    case Key::Semicolon:
    case Key::Quote:
    case Key::Comma:
    case Key::Period:
    case Key::Slash:
    case Key::IntlBackslash:
    case Key::Return:
    case Key::Tab:
    case Key::Space:
    case Key::Backspace:
    case Key::Delete:
    case Key::Keypad0:
    case Key::Keypad1:
    case Key::Keypad2:
    case Key::Keypad3:
    case Key::Keypad4:
    case Key::Keypad5:
    case Key::Keypad6:
    case Key::Keypad7:
    case Key::Keypad8:
    case Key::Keypad9:
    case Key::KeypadDecimal:
    case Key::KeypadPlus:
    case Key::KeypadMinus:
    case Key::KeypadMultiply:
    case Key::KeypadDivide:
    case Key::KeypadEquals:
    case Key::Left:
    case Key::Right:
    case Key::Up:
    case Key::Down: return true;
    // Every other key passes: Grave, Escape, Insert, Home, End, the page
    // keys, keypad Enter, Num Lock, the function keys and the modifiers.
    default: return false;
  }
}

TapDecision KeyListener::handle_input_event(App& app, const InputEvent& event) {
  switch (event.type) {
    case InputEventType::LeftMouseDown:
    case InputEventType::RightMouseDown:
    case InputEventType::OtherMouseDown: on_mouse_down(app, event); return TapDecision::Pass;
    case InputEventType::MouseMoved: on_mouse_moved(app, event); return TapDecision::Pass;
    case InputEventType::FlagsChanged: return on_flags_changed(app, event);
    case InputEventType::KeyDown:
    case InputEventType::KeyUp: return on_key(app, event);
  }
  // An event type outside the vocabulary is treated like a key event would
  // be for an unknown key: it passes untouched.
  return TapDecision::Pass;
}

void KeyListener::start_debounce_timer(App& app) {
  if (DEBOUNCE_PENDING.exchange(true)) return;
  spawn_background([this, &app] {
    app.clock.sleep_for(std::chrono::milliseconds(kDecisionDelayMs));
    if (THIRD_PRESS_DOWN.load()) {
      // A third tap is under way: its release decides.
      DEBOUNCE_PENDING.store(false);
      return;
    }
    if (!DEBOUNCE_PENDING.exchange(false)) return;
    std::uint8_t two = 2;
    if (!OPTION_TAP_COUNT.compare_exchange_strong(two, 0)) return;
    emit(app, kTriggerInline);
  });
}

void KeyListener::start(App& app) {
  if (tap_running_.exchange(true)) return;
  auto ran =
      app.desktop.input_tap().run([this, &app](const InputEvent& event) { return handle_input_event(app, event); });
  tap_running_.store(false);
  if (!ran) {
    log_err("Failed to create event tap: " + ran.error() +
            ". Ensure accessibility is enabled and the program may observe the keyboard.");
  }
}

}  // namespace velto
