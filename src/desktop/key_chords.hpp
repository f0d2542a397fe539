#pragma once
// The keystrokes the flows synthesize, as per-platform data. Capture, paste,
// collapse and terminal editing chords differ between macOS and Linux; the
// flows name a chord by its role and read it from the table the program's
// Keyboard holds (desktop/keyboard.hpp).
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/keys.hpp"

namespace velto {

struct Chord {
  Key key = Key::Other;
  Modifiers modifiers;
  std::uint32_t pause_ms = 0;  // pause after the keystroke

  friend bool operator==(const Chord&, const Chord&) = default;
};

// An application whose keys differ from its table's, by the name of its
// identity (case-insensitive). An absent chord keeps the table's.
struct AppChords {
  std::string_view app;
  std::optional<Chord> collapse_selection;
  std::optional<Chord> terminal_paste;
  // Its terminal paste inserts the primary selection, not the clipboard.
  bool pastes_primary_selection = false;
};

struct ChordTable {
  std::string_view platform;
  // Selection attempts of the line capture, in order; each extends the
  // selection from the caret back to the line (or text) start.
  Chord select_attempts[3];
  int select_attempt_count = 0;
  Chord select_to_text_start;  // also used to put the original text back
  Chord copy;
  Chord paste;
  Chord collapse_selection;   // collapse the selection to its end
  Chord terminal_line_start;  // terminal editing: caret to the line start
  Chord terminal_kill_line;   // terminal editing: delete to the line end
  Chord terminal_paste;       // paste into a terminal (accessibility capture)
  // Applications (by the name of their identity, case-insensitive) whose
  // selection and copy keys are the shell's: on Linux Control+C interrupts
  // the command line and Shift+Home types an escape sequence into it. Their
  // line is read through accessibility without any keystroke.
  std::span<const std::string_view> keyless_capture_apps;
  std::span<const AppChords> app_chords;

  bool captures_without_keys(std::string_view app_name) const;
  // The chords in one application (its name as the identity gives it).
  Chord collapse_selection_in(std::string_view app_name) const;
  Chord terminal_paste_in(std::string_view app_name) const;
  bool pastes_primary_selection_in(std::string_view app_name) const;

  std::span<const Chord> selection_attempts() const {
    return {select_attempts, static_cast<std::size_t>(select_attempt_count)};
  }
};

const ChordTable& macos_chords();
const ChordTable& linux_chords();

}  // namespace velto
