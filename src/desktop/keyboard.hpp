#pragma once
// Synthesized keystrokes. SIMULATING_KEYS tells the key listener that the key
// events it is about to see were made by the program itself.
#include <atomic>
#include <cstdint>
#include <expected>
#include <string>

#include "base/clock.hpp"
#include "base/desktop.hpp"
#include "desktop/key_chords.hpp"

namespace velto {

extern std::atomic<bool> SIMULATING_KEYS;

// Presses and releases one key with the modifiers, 10 ms apart, then pauses.
// Either both events are posted or the key is released again: no key is ever
// left half pressed. Blocks; never call it on the main thread.
std::expected<void, std::string> simulate_keystroke(Desktop& desktop, Clock& clock,
                                                    Key key, Modifiers modifiers, std::uint32_t pause_ms);
std::expected<void, std::string> simulate_chord(Desktop& desktop, Clock& clock, const Chord& chord);

}  // namespace velto
