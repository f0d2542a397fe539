#include "desktop/keyboard.hpp"

#include "base/app.hpp"

namespace velto {

std::expected<void, std::string> simulate_keystroke(App& app, Key key, Modifiers modifiers, std::uint32_t pause_ms) {
  std::atomic<bool>& simulating = app.keyboard.SIMULATING_KEYS;
  simulating.store(true);
  Keystrokes& keystrokes = app.desktop.keystrokes();
  if (auto down = keystrokes.post_key(key, modifiers, true); !down) {
    simulating.store(false);
    return std::unexpected("Failed to post key-down event: " + down.error());
  }
  app.clock.sleep_for(std::chrono::milliseconds(10));
  auto up = keystrokes.post_key(key, modifiers, false);
  if (!up) {
    // The key went down: one more release attempt before giving up, so the
    // application is not left with a held key.
    up = keystrokes.post_key(key, modifiers, false);
  }
  simulating.store(false);
  if (!up) return std::unexpected("Failed to post key-up event: " + up.error());
  app.clock.sleep_for(std::chrono::milliseconds(pause_ms));
  return {};
}

std::expected<void, std::string> simulate_chord(App& app, const Chord& chord) {
  return simulate_keystroke(app, chord.key, chord.modifiers, chord.pause_ms);
}

}  // namespace velto
