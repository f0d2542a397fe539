#pragma once
// The system-wide key listener: Alt double and triple taps start inline
// and popup mode; while an inline preview is up, Return, Escape, Alt and
// clicks drive it, and keys that would change the text underneath are
// swallowed. The decision per event only reads and writes atomics (and the
// card rectangle's lock for a hit test); everything slow runs elsewhere.
//
// One listener per run (or per test), owned by the core and reached through
// App; it reads the panel through the view the inline session gives. Its
// flags are atomics: the tap thread, the decision timer, the command
// handlers and the workers that suspend, resume and toggle it meet here.
#include <atomic>
#include <cstdint>

#include "base/input_tap.hpp"
#include "keyboard_triggers/panel_view.hpp"
#include "keyboard_triggers/tap_detector.hpp"

namespace velto {

struct App;

inline constexpr std::uint64_t kDecisionDelayMs = 250;

// The pointer is at (x, y) while the panel is up: keeps the flag that says
// it is over the card, and lets the card take clicks only then (on the main
// thread). The listener calls it for motion whose place the tap knows, the
// flow with the desktop's answer for motion whose place it did not.
void follow_pointer_over_card(App& app, PanelView& panel, double x, double y);

// Whether a key, pressed with these modifiers, would change the text of the
// application underneath a preview (and is therefore swallowed while one is up).
bool is_text_affecting_key(Key key, Modifiers modifiers);

class KeyListener {
 public:
  KeyListener(const TapDetector& taps, PanelView& panel) : taps_(taps), panel_(panel) {}
  KeyListener(const KeyListener&) = delete;
  KeyListener& operator=(const KeyListener&) = delete;

  std::atomic<bool> LISTENER_ACTIVE{true};     // Alt taps are counted only while set
  std::atomic<bool> GLOBALLY_DISABLED{false};  // the tray disabled the listener
  std::atomic<bool> OPTION_IS_DOWN{false};
  std::atomic<bool> OTHER_KEY_WHILE_OPTION{false};  // the coming Alt release is no tap
  std::atomic<std::uint8_t> OPTION_TAP_COUNT{0};    // taps in the current sequence: 0, 1 or 2
  std::atomic<std::uint64_t> FIRST_TAP_TIME{0};     // the clock's ms at the first counted tap
  std::atomic<std::uint64_t> OPTION_PRESS_TIME{0};  // the clock's ms at the last Alt press
  std::atomic<bool> DEBOUNCE_PENDING{false};        // a decision timer runs
  std::atomic<bool> THIRD_PRESS_DOWN{false};        // Alt went down again inside the decision window
  // Whether the application in front at the last first tap has the double
  // tap ignored (settings/app_rules.hpp). The first tap asks for it
  // ("inline-first-tap"; the flow answers from a worker), so the second press
  // reads it without a call to the window system; until the answer is in it
  // stays false and the flows decide at the second tap and the trigger.
  std::atomic<bool> FRONT_APP_IGNORED{false};
  // The answer to the lookup the first tap numbered `lookup`; a late answer
  // of an earlier tap is dropped.
  void answer_front_app_lookup(std::uint64_t lookup, bool ignored);
  std::uint64_t front_app_lookup() const { return lookups_.load(); }
  // Set while a question for the pointer's place, asked for a motion whose
  // place the tap did not know, is out ("inline-pointer-moved"): the motion
  // after it asks no second one. The flow clears it with its answer.
  std::atomic<bool> POINTER_LOOKUP_PENDING{false};

  // Re-arms tap counting from a clean state, unless the tray disabled the listener.
  void resume();
  // Clears LISTENER_ACTIVE (the program's own window is up).
  void suspend();
  // The tray's toggle.
  void disable_globally();
  void enable_globally();

  // Decides one observed event: emits the matching events and answers whether
  // the event is swallowed. For an Alt press, Swallow means the backend
  // keeps the press from acting as a lone Alt in the application (menu bars
  // opening on its release): the third tap of a sequence and a tap while the
  // panel is up. The first two taps are left alone: applications that open
  // their menu bar on a lone Alt (Qt, Firefox, LibreOffice) close it again on
  // the next one, so a double tap leaves them as they were, while a masked
  // second tap would leave the menu bar the first one opened holding the
  // focus. Alt while the listener is suspended or disabled, and Alt used as
  // a modifier, are left to the application too.
  TapDecision handle_input_event(App& app, const InputEvent& event);

  // Starts the 250 ms decision timer on its own thread (one at a time). An
  // Alt press inside the window holds the decision: its release decides
  // (a tap: popup mode; anything else: nothing), however late it comes.
  void start_debounce_timer(App& app);

  // Runs the event tap on the calling thread until it stops. A second start
  // while one runs returns at once. Reports a tap that cannot be created on
  // standard error.
  void start(App& app);
  // Whether an event tap started by start() still runs.
  bool running() const { return tap_running_.load(); }

 private:
  void clear_tap_state();
  void look_up_front_app(App& app);
  void break_sequence();
  // Takes a decision still open after a double tap (the count at two, its
  // timer pending, or left to the third press under way) for the caller:
  // true once, for the caller or the timer.
  bool take_open_decision(bool third_press);
  // An Alt press now is the third of a sequence whose decision is open.
  bool opens_third_tap() const;
  bool masks_lone_option() const;
  void on_mouse_down(App& app, const InputEvent& event);
  void on_mouse_moved(App& app, const InputEvent& event);
  TapDecision on_flags_changed(App& app, const InputEvent& event);
  TapDecision on_key(App& app, const InputEvent& event);

  const TapDetector& taps_;
  PanelView& panel_;
  std::atomic<bool> tap_running_{false};
  std::atomic<std::uint64_t> lookups_{0};  // the first taps counted: a late answer of an earlier one is dropped
};

}  // namespace velto
