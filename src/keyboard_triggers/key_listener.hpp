#pragma once
// The system-wide key listener: Option double and triple taps start inline
// and popup mode; while an inline preview is up, Return, Escape, Option and
// clicks drive it, and keys that would change the text underneath are
// swallowed. The decision per event only reads and writes atomics (and the
// card rectangle's lock for a hit test); everything slow runs elsewhere.
#include <atomic>
#include <cstdint>
#include <expected>
#include <string>

#include "base/desktop.hpp"

namespace velto {

struct App;

extern std::atomic<bool> LISTENER_ACTIVE;
extern std::atomic<bool> GLOBALLY_DISABLED;
extern std::atomic<bool> OPTION_IS_DOWN;
extern std::atomic<bool> OTHER_KEY_WHILE_OPTION;
extern std::atomic<std::uint8_t> OPTION_TAP_COUNT;
extern std::atomic<std::uint64_t> FIRST_TAP_TIME;
extern std::atomic<bool> DEBOUNCE_PENDING;

inline constexpr std::uint64_t kTapWindowMs = 500;
inline constexpr std::uint64_t kDecisionDelayMs = 250;

// Re-arms tap counting from a clean state, unless the tray disabled the listener.
void resume_listener(App& app);
// Clears LISTENER_ACTIVE (the program's own window is up).
void suspend_listener();
// The tray's toggle.
void disable_listener_globally();
void enable_listener_globally(App& app);

// Whether a key, pressed with these modifiers, would change the text of the
// application underneath a preview (and is therefore swallowed while one is up).
bool is_text_affecting_key(Key key, Modifiers modifiers);

// Decides one observed event: emits the matching events and answers whether
// the event is swallowed.
TapDecision handle_input_event(App& app, const InputEvent& event);

// Starts the 250 ms decision timer on its own thread (one at a time).
void start_debounce_timer(App& app);

// Runs the event tap on the calling thread until it stops. A second start
// while one runs returns at once. Reports a tap that cannot be created on
// standard error.
void start_listener(App& app);
// Whether an event tap started by start_listener still runs.
bool listener_running();

}  // namespace velto
