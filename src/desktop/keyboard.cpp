#include "desktop/keyboard.hpp"

namespace velto {

std::atomic<bool> SIMULATING_KEYS{false};

std::expected<void, std::string> simulate_keystroke(Desktop& desktop, Clock& clock,
                                                    Key key, Modifiers modifiers, std::uint32_t pause_ms) {
  SIMULATING_KEYS.store(true);
  if (auto down = desktop.post_key(key, modifiers, true); !down) {
    SIMULATING_KEYS.store(false);
    return std::unexpected("Failed to post key-down event: " + down.error());
  }
  clock.sleep_for(std::chrono::milliseconds(10));
  auto up = desktop.post_key(key, modifiers, false);
  if (!up) {
    // The key went down: one more release attempt before giving up, so the
    // application is not left with a held key.
    up = desktop.post_key(key, modifiers, false);
  }
  SIMULATING_KEYS.store(false);
  if (!up) return std::unexpected("Failed to post key-up event: " + up.error());
  clock.sleep_for(std::chrono::milliseconds(pause_ms));
  return {};
}

std::expected<void, std::string> simulate_chord(Desktop& desktop, Clock& clock, const Chord& chord) {
  return simulate_keystroke(desktop, clock, chord.key, chord.modifiers, chord.pause_ms);
}

}  // namespace velto
