#pragma once
// Synthesized keystrokes, and the keyboard state they share with the key
// listener: the platform's chord table and whether the program is pressing
// a key itself right now. One Keyboard per run (or per test), owned by the
// core and reached through App.
#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "base/desktop_session.hpp"
#include "base/keys.hpp"
#include "desktop/key_chords.hpp"

namespace velto {

struct App;

class Keyboard {
 public:
  explicit Keyboard(const ChordTable& chords = linux_chords()) : chords_(&chords) {}
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Set while a synthesized keystroke is being posted: the key listener (on
  // its own thread) lets the events it is about to see pass untouched.
  std::atomic<bool> SIMULATING_KEYS{false};

  // Whether the settings shortcut is the program's: another program may
  // hold it, and the settings window then says it is unavailable.
  std::atomic<bool> settings_shortcut_held{false};

  // The keys the desktop bound for the program's triggers (asked of its
  // global-shortcuts service at start); empty until it bound any.
  DesktopTriggers desktop_triggers() const {
    std::lock_guard lock(triggers_mutex_);
    return desktop_triggers_;
  }
  void set_desktop_triggers(DesktopTriggers triggers) {
    std::lock_guard lock(triggers_mutex_);
    desktop_triggers_ = std::move(triggers);
  }

  // Whether the desktop allows typing into its native applications, where
  // it asks the user at run time (GNOME's remote control portal); nullopt
  // until it answered, or where it never asks.
  std::optional<bool> native_typing_allowed() const {
    std::lock_guard lock(triggers_mutex_);
    return native_typing_;
  }
  void set_native_typing_allowed(bool allowed) {
    std::lock_guard lock(triggers_mutex_);
    native_typing_ = allowed;
  }

  // The chords the flows press, by role. Chosen before the flows run (the
  // Linux table unless a platform or a test picks another).
  const ChordTable& chords() const { return *chords_; }
  void use_chords(const ChordTable& table) { chords_ = &table; }

 private:
  const ChordTable* chords_;
  mutable std::mutex triggers_mutex_;  // guards the two below
  DesktopTriggers desktop_triggers_;
  std::optional<bool> native_typing_;
};

// Presses and releases one key with the modifiers, 10 ms apart, then pauses.
// Either both events are posted or the key is released again: no key is ever
// left half pressed. Blocks; never call it on the main thread.
std::expected<void, std::string> simulate_keystroke(App& app, Key key, Modifiers modifiers, std::uint32_t pause_ms);
std::expected<void, std::string> simulate_chord(App& app, const Chord& chord);

}  // namespace velto
