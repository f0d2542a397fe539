#pragma once
// The line the user is typing, read and written through accessibility alone:
// when the focused element offers editable text with a caret, the text from
// the caret back to the start of its line is read from the element and, on
// confirm, replaced (or followed) through its editable-text interface. No
// keystroke, no pause, and the clipboard is never touched. Every answer is
// checked; anything that does not add up sends the flow to the keystroke path.
#include <expected>
#include <string>
#include <string_view>

#include "base/accessible_text.hpp"
#include "base/clock.hpp"
#include "base/windows.hpp"

namespace velto {

struct AccessibleLine {
  AxElement element;
  TextRange range;   // from the line start to the caret, in characters
  std::string text;  // what the range holds

  // The same text at the same place (element handles are not comparable:
  // a backend may hand out a new one for each question).
  bool same_as(const AccessibleLine& other) const {
    return range.location == other.range.location && range.length == other.range.length && text == other.text;
  }
};

// Applications (by the name of their identity, case-insensitive substring)
// whose accessibility answers are known to be wrong for this: their line is
// always captured with keystrokes.
bool misreports_accessible_text(std::string_view app_name);

// Whether accessibility says the focused element hides its characters (a
// password field). False where it cannot tell (no accessibility, no focused
// element): keystrokes alone cannot know.
bool focused_element_hides_its_text(AccessibleText& text);

// The line before the caret of the focused element, or why the keystroke
// path must be used instead (not editable, a selection, an offset outside
// the text, an empty line, a text that does not match itself...). The
// windows tell which application is in front (some misreport their text).
std::expected<AccessibleLine, std::string> read_accessible_line(AccessibleText& text, Windows& windows);
// Whether read_accessible_line failed because the application did not answer
// in time (it is busy or hung), rather than because of what it answered.
bool unanswered(const std::string& read_error);

// Why the answer is not in the element, and what the caller may still do.
struct AccessibleWriteFailure {
  std::string reason;
  // The element holds exactly the text it held before the write: a paste
  // with keystrokes cannot put the answer in twice or lose what was there.
  bool element_unchanged = false;
  // The line is no longer what was read (the user typed since).
  bool line_changed = false;
};

// Puts `text` in place of the line (append: after it, past an empty line),
// after checking that the element still holds the line as it was read, and
// reads the element back to see what the write did. A write that failed
// part-way, or answered a failure (a timeout) after changing the text, is
// undone: the element gets the text it held before. A write the element
// answered done but does not show yet is waited for a little, then trusted
// (toolkits may apply it on their own main loop).
std::expected<void, AccessibleWriteFailure> write_accessible_line(AccessibleText& accessible, Clock& clock,
                                                                  const AccessibleLine& line, const std::string& text,
                                                                  bool append);

}  // namespace velto
