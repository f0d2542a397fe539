#pragma once
// Captures the text from the caret back to the start of the line in the
// focused application. Where the focused element offers editable text the
// line is read through accessibility alone (inline_mode/accessible_line.hpp);
// everywhere else: select with a keystroke, copy, read the clipboard. A
// marker put on the clipboard first shows when a copy did nothing; after
// every selection attempt failed, the accessibility text is the fallback.
// Terminals are read without keystrokes: the text the user selected there
// (the primary selection), else the last line of their accessibility text.
#include <expected>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/selections.hpp"
#include "desktop/key_chords.hpp"

namespace velto {

struct App;

// U+FEFF "__VELTO_MARKER__" U+FEFF, 22 bytes.
extern const std::string kClipboardMarker;
// The capture's error when the user's clipboard cannot be saved first.
extern const char* const kClipboardNotSaved;
// The capture's error in a password field, nothing read by any path; the
// panel shows it as it is.
extern const char* const kPasswordFieldRefused;
// The capture's error when the focused application does not answer.
extern const char* const kAppNotAnswering;

bool is_clipboard_marker(std::string_view text);
// The part of a terminal line after its shell prompt, trimmed.
std::string clean_terminal_line(std::string_view text);
// The last line holding something other than NUL characters, or "".
std::string last_meaningful_line(std::string_view text);

// Presses the chord and waits until the selection it changes (the primary
// selection for a selection keystroke, the clipboard for a copy) has a new
// owner: at most the chord's pause and `settle_ms`, the fixed pauses the
// capture used to make, when the application does nothing.
std::expected<void, std::string> press_and_wait_for_selection(App& app, const Chord& chord, SelectionKind kind,
                                                              std::uint32_t settle_ms);

// The captured text (empty when nothing could be read), or an error text.
// The user's clipboard is put back in every case it was saved.
std::expected<std::string, std::string> capture_text_to_line_start(App& app);

}  // namespace velto
