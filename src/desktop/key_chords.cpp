#include "desktop/key_chords.hpp"

#include <algorithm>

namespace velto {
namespace {

using enum Modifier;

// The Mac keyboard: Command is Super, Option is Alt.
constexpr ChordTable kMacos{
    .platform = "macos",
    .select_attempts =
        {
            {Key::A, Control | Shift, 50},   // Control+Shift+A: line start
            {Key::Up, Super | Shift, 50},    // Command+Shift+Up: text start
            {Key::Left, Super | Shift, 50},  // Command+Shift+Left: line start
        },
    .select_attempt_count = 3,
    .select_to_text_start = {Key::Up, Super | Shift, 50},
    .copy = {Key::C, Super, 100},
    .paste = {Key::V, Super, 50},
    .collapse_selection = {Key::Right, {}, 50},
    .terminal_line_start = {Key::A, Control, 30},
    .terminal_kill_line = {Key::K, Control, 30},
    .terminal_paste = {Key::V, Super, 50},
};

// Common terminal emulators by their X11 WM_CLASS and, where it differs,
// their Wayland app_id (KDE's are reverse-DNS there: org.kde.konsole).
constexpr std::string_view kLinuxTerminals[] = {
    "XTerm",
    "UXTerm",
    "URxvt",
    "Gnome-terminal",
    "gnome-terminal-server",
    "org.gnome.Console",
    "kgx",
    "org.gnome.Ptyxis",
    "konsole",
    "org.kde.konsole",
    "kitty",
    "Alacritty",
    "Xfce4-terminal",
    "Terminator",
    "Tilix",
    "com.gexperts.Tilix",
    "Mate-terminal",
    "Lxterminal",
    "QTerminal",
    "st-256color",
    "St",
    "foot",
    "org.wezfurlong.wezterm",
    "Guake",
    "Tilda",
    "Terminology",
    "Sakura",
    "Termite",
    "Eterm",
    "Yakuake",
    "org.kde.yakuake",
    "Cool-retro-term",
};

// Applications that do not follow the table. LibreOffice moves the caret one
// character right of the selection's start on Right Arrow instead of
// collapsing the selection to its end: End goes back to where the caret was
// (the capture selected from there to the line start). xterm and rxvt have no
// key that pastes the clipboard: Shift+Insert pastes the primary selection.
constexpr Chord kEnd{Key::End, {}, 50};
constexpr Chord kShiftInsert{Key::Insert, Shift, 50};
constexpr AppChords kLinuxAppChords[] = {
    {.app = "libreoffice-writer", .collapse_selection = kEnd},
    {.app = "libreoffice-calc", .collapse_selection = kEnd},
    {.app = "libreoffice-impress", .collapse_selection = kEnd},
    {.app = "libreoffice-draw", .collapse_selection = kEnd},
    {.app = "XTerm", .terminal_paste = kShiftInsert, .pastes_primary_selection = true},
    {.app = "UXTerm", .terminal_paste = kShiftInsert, .pastes_primary_selection = true},
    {.app = "URxvt", .terminal_paste = kShiftInsert, .pastes_primary_selection = true},
};

// Linux conventions: Home/End selection keys and Control for copy and paste;
// terminals paste with Control+Shift+V because Control+V is a literal insert.
constexpr ChordTable kLinux{
    .platform = "linux",
    .select_attempts =
        {
            {Key::Home, Shift, 50},            // Shift+Home: line start
            {Key::Home, Control | Shift, 50},  // Control+Shift+Home: text start
            {},
        },
    .select_attempt_count = 2,
    .select_to_text_start = {Key::Home, Control | Shift, 50},
    .copy = {Key::C, Control, 100},
    .paste = {Key::V, Control, 50},
    .collapse_selection = {Key::Right, {}, 50},
    .terminal_line_start = {Key::A, Control, 30},
    .terminal_kill_line = {Key::K, Control, 30},
    .terminal_paste = {Key::V, Control | Shift, 50},
    .keyless_capture_apps = kLinuxTerminals,
    .app_chords = kLinuxAppChords,
};

bool same_app_name(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, {}, lower, lower);
}

const AppChords* chords_of(const ChordTable& table, std::string_view app_name) {
  const auto found =
      std::ranges::find_if(table.app_chords, [&](const AppChords& app) { return same_app_name(app.app, app_name); });
  return found == table.app_chords.end() ? nullptr : &*found;
}

}  // namespace

bool ChordTable::captures_without_keys(std::string_view app_name) const {
  return std::ranges::any_of(keyless_capture_apps,
                             [&](std::string_view name) { return same_app_name(name, app_name); });
}

Chord ChordTable::collapse_selection_in(std::string_view app_name) const {
  const AppChords* app = chords_of(*this, app_name);
  return app && app->collapse_selection ? *app->collapse_selection : collapse_selection;
}

Chord ChordTable::terminal_paste_in(std::string_view app_name) const {
  const AppChords* app = chords_of(*this, app_name);
  return app && app->terminal_paste ? *app->terminal_paste : terminal_paste;
}

bool ChordTable::pastes_primary_selection_in(std::string_view app_name) const {
  const AppChords* app = chords_of(*this, app_name);
  return app && app->pastes_primary_selection;
}

const ChordTable& macos_chords() { return kMacos; }
const ChordTable& linux_chords() { return kLinux; }

}  // namespace velto
