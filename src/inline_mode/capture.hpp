#pragma once
// Captures the text from the caret back to the start of the line in the
// focused application: select with a keystroke, copy, read the clipboard.
// A marker put on the clipboard first shows when a copy did nothing; after
// every selection attempt failed, the accessibility text is the fallback.
// Terminals are read without keystrokes: the text the user selected there
// (the primary selection), else the last line of their accessibility text.
#include <expected>
#include <string>
#include <string_view>

namespace velto {

struct App;

// U+FEFF "__VELTO_MARKER__" U+FEFF, 22 bytes.
extern const std::string kClipboardMarker;

bool is_clipboard_marker(std::string_view text);
// The part of a terminal line after its shell prompt, trimmed.
std::string clean_terminal_line(std::string_view text);
// The last line holding something other than NUL characters, or "".
std::string last_meaningful_line(std::string_view text);

// The captured text (empty when nothing could be read), or an error text.
// The user's clipboard is put back in every case it was saved.
std::expected<std::string, std::string> capture_text_to_line_start(App& app);

}  // namespace velto
