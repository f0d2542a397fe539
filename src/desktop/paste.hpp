#pragma once
// Pasting through the clipboard without losing what the user had on it: the
// whole clipboard (every format) is saved, the text goes on it, the paste
// chord is pressed, and 500 ms later the saved clipboard is put back — at
// once when a step fails. Every paste of the program goes through here.
#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "desktop/key_chords.hpp"

namespace velto {

struct App;

// Delay between the paste chord and giving the user's clipboard back: the
// application reads the clipboard after it sees the chord.
inline constexpr std::chrono::milliseconds kClipboardRestoreDelay{500};

// Work of the caller's between the steps (select the text to replace, hide a
// window and focus the application, pauses); empty ones are skipped.
struct PasteSteps {
  std::function<std::expected<void, std::string>()> before_write;
  std::function<std::expected<void, std::string>()> before_paste;
};

struct PasteFailure {
  enum class Step { BeforeWrite, Write, BeforePaste, Paste };
  Step step;
  std::string error;
};

// Blocks for its waits; run it off the main thread.
std::expected<void, PasteFailure> paste_via_clipboard(App& app, const std::string& text, const Chord& paste_chord,
                                                      const PasteSteps& steps = {});
// The same through the primary selection, for applications whose paste key
// inserts it (xterm's Shift+Insert); its text is put back after the same
// delay, and the clipboard is not touched.
std::expected<void, PasteFailure> paste_via_primary_selection(App& app, const std::string& text,
                                                              const Chord& paste_chord);

}  // namespace velto
