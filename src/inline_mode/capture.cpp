#include "inline_mode/capture.hpp"

#include "base/app.hpp"
#include "base/background.hpp"
#include "desktop/clipboard.hpp"
#include "desktop/cursor_position.hpp"
#include "desktop/key_chords.hpp"
#include "desktop/keyboard.hpp"
#include "base/log_line.hpp"
#include "inline_mode/accessible_line.hpp"
#include "inline_mode/state.hpp"

namespace velto {

const std::string kClipboardMarker = "\xEF\xBB\xBF__VELTO_MARKER__\xEF\xBB\xBF";
const char* const kAppNotAnswering = "The application is not answering: nothing was read. Try again once it responds";
const char* const kClipboardNotSaved =
    "The clipboard could not be read (its owner does not answer): it was left as it is and nothing was captured";

const char* const kPasswordFieldRefused = "Velto does not read password fields";

namespace {

constexpr std::string_view kMarkerCore = "__VELTO_MARKER__";
constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kWhiteSpace);
  return text.substr(first, last - first + 1);
}

// Position just past the last prompt character, or npos.
std::size_t after_last_prompt(std::string_view text) {
  static constexpr std::string_view kPrompts[] = {"$", "%", "#", ">", "\u2192", "\u276F"};
  std::size_t best = std::string_view::npos;
  for (std::string_view prompt : kPrompts) {
    const auto at = text.rfind(prompt);
    if (at == std::string_view::npos) continue;
    const std::size_t end = at + prompt.size();
    if (best == std::string_view::npos || end > best) best = end;
  }
  return best;
}

using Outcome = std::expected<std::string, std::string>;

// The focused element's last line through accessibility, cleaned of a shell
// prompt: the last resort of the capture, and the only way into applications
// whose copy keys belong to a shell.
Outcome capture_through_accessibility(AccessibleText& accessible, InlineSession& session) {
  auto text = get_focused_element_text(accessible);
  if (!text) {
    log_out("[InlineMode] AX fallback failed: " + text.error());
    return std::string();
  }
  std::string line = clean_terminal_line(last_meaningful_line(*text));
  if (line.empty()) return std::string();
  session.CAPTURED_VIA_AX.store(true);
  log_out("[InlineMode] AX fallback captured " + std::to_string(line.size()) + " chars");
  session.store_original_text(line);
  return line;
}

// What the user selected in a terminal: the primary selection, when the
// terminal holds it, trimmed (a line selected whole ends with a line feed).
std::optional<std::string> capture_terminal_selection(Selections& selections, InlineSession& session) {
  if (!selections.frontmost_app_holds_primary()) return std::nullopt;
  const std::optional<std::string> text = selections.read_primary_text();
  if (!text) return std::nullopt;
  std::string selected(trim(*text));
  if (selected.empty()) return std::nullopt;
  session.CAPTURED_FROM_SELECTION.store(true);
  log_out("[InlineMode] Selection captured " + std::to_string(selected.size()) + " chars");
  session.store_original_text(selected);
  return selected;
}

}  // namespace

std::expected<void, std::string> press_and_wait_for_selection(App& app, const Chord& chord, SelectionKind kind,
                                                              std::uint32_t settle_ms) {
  Selections& selections = app.desktop.selections();
  const std::uint64_t seen = selections.changes(kind);
  if (auto pressed = simulate_keystroke(app, chord.key, chord.modifiers, 0); !pressed) return pressed;
  (void)selections.wait_for_change(kind, seen, std::chrono::milliseconds(chord.pause_ms + settle_ms));
  return {};
}

bool is_clipboard_marker(std::string_view text) { return text.find(kMarkerCore) != std::string_view::npos; }

std::string clean_terminal_line(std::string_view text) {
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  if (const auto start = after_last_prompt(text); start != std::string_view::npos) text = text.substr(start);
  return std::string(trim(text));
}

std::string last_meaningful_line(std::string_view text) {
  std::string_view chosen;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r' && end < text.size()) line.remove_suffix(1);
    if (line.find_first_not_of('\0') != std::string_view::npos) chosen = line;
    start = end + 1;
  }
  return std::string(chosen);
}

std::expected<std::string, std::string> capture_text_to_line_start(App& app) {
  Selections& selections = app.desktop.selections();
  AccessibleText& accessible = app.desktop.accessible_text();
  Clock& clock = app.clock;
  InlineSession& session = app.inline_session;
  const ChordTable& chords = app.keyboard.chords();
  session.CAPTURED_VIA_AX.store(false);
  session.CAPTURED_FROM_SELECTION.store(false);
  session.store_accessible_line(std::nullopt);
  // Asked before any path reads anything or presses a key: a password
  // field's characters are never selected, copied or sent.
  if (focused_element_hides_its_text(accessible)) return std::unexpected(std::string(kPasswordFieldRefused));
  const std::optional<AppIdentity> front = app.desktop.windows().frontmost_app();
  const std::string app_name = front ? front->name : std::string();
  if (front && chords.captures_without_keys(front->name)) {
    // The user's selection first: it is what they pointed at, and the only
    // way into terminals that show nothing to accessibility.
    if (auto selected = capture_terminal_selection(selections, session)) return *selected;
    return capture_through_accessibility(accessible, session);
  }

  if (auto line = read_accessible_line(accessible, app.desktop.windows())) {
    session.store_accessible_line(*line);
    session.store_original_text(line->text);
    log_out("[InlineMode] Accessibility captured " + std::to_string(line->text.size()) + " chars");
    return line->text;
  } else if (unanswered(line.error())) {
    // Keystrokes would wait in its queue and select and copy later, over
    // whatever the user does by then: nothing is pressed.
    log_err("[InlineMode] The focused application does not answer: " + line.error());
    return std::unexpected(std::string(kAppNotAnswering));
  } else {
    log_out("[InlineMode] Capturing with keystrokes: " + line.error());
  }

  const SavedClipboard saved = save_clipboard(selections);
  if (!saved) {
    // The clipboard's owner did not answer: putting the marker on now would
    // take the clipboard from it, and what the user copied would be lost.
    return std::unexpected(std::string(kClipboardNotSaved));
  }
  const std::uint64_t before_marker = selections.changes(SelectionKind::Clipboard);
  if (auto marked = set_clipboard_text(selections, kClipboardMarker); !marked) {
    return std::unexpected(marked.error());
  }
  bool selected = false;  // a selection keystroke reached the application
  auto give_back = [&](std::string error) -> Outcome {
    // A selection left behind would be replaced by the user's next keystroke.
    if (selected) (void)simulate_chord(app, chords.collapse_selection_in(app_name));
    (void)restore_clipboard(selections, saved);
    return std::unexpected(std::move(error));
  };
  (void)selections.wait_for_change(SelectionKind::Clipboard, before_marker, std::chrono::milliseconds(50));

  for (const Chord& select : chords.selection_attempts()) {
    if (auto pressed = press_and_wait_for_selection(app, select, SelectionKind::Primary, 100); !pressed) {
      return give_back(pressed.error());
    }
    selected = true;
    if (auto copied = press_and_wait_for_selection(app, chords.copy, SelectionKind::Clipboard, 150); !copied) {
      return give_back(copied.error());
    }
    std::optional<std::string> content = get_clipboard_text(selections);
    if (!content) return give_back("Failed to get clipboard content");
    if (is_clipboard_marker(*content)) continue;

    restore_clipboard_later(selections, clock, saved, std::chrono::milliseconds(200));
    session.store_original_text(*content);
    log_out("[InlineMode] Keyboard captured " + std::to_string(content->size()) + " chars");
    return *content;
  }

  (void)restore_clipboard(selections, saved);
  return capture_through_accessibility(accessible, session);
}

}  // namespace velto
