#include "desktop/key_chords.hpp"

#include <atomic>

#include "desktop/desktop.hpp"

namespace velto {
namespace {

constexpr ChordTable kMacos{
    .platform = "macos",
    .select_attempts =
        {
            {key::A, kFlagControl | kFlagShift, 50},     // Control+Shift+A: line start
            {key::Up, kFlagCommand | kFlagShift, 50},    // Command+Shift+Up: text start
            {key::Left, kFlagCommand | kFlagShift, 50},  // Command+Shift+Left: line start
        },
    .select_attempt_count = 3,
    .select_to_text_start = {key::Up, kFlagCommand | kFlagShift, 50},
    .copy = {key::C, kFlagCommand, 100},
    .paste = {key::V, kFlagCommand, 50},
    .collapse_selection = {key::Right, 0, 50},
    .terminal_line_start = {key::A, kFlagControl, 30},
    .terminal_kill_line = {key::K, kFlagControl, 30},
    .terminal_paste = {key::V, kFlagCommand, 50},
};

// Linux conventions: Home/End selection keys and Control for copy and paste;
// terminals paste with Control+Shift+V because Control+V is a literal insert.
constexpr ChordTable kLinux{
    .platform = "linux",
    .select_attempts =
        {
            {key::Home, kFlagShift, 50},                 // Shift+Home: line start
            {key::Home, kFlagControl | kFlagShift, 50},  // Control+Shift+Home: text start
            {},
        },
    .select_attempt_count = 2,
    .select_to_text_start = {key::Home, kFlagControl | kFlagShift, 50},
    .copy = {key::C, kFlagControl, 100},
    .paste = {key::V, kFlagControl, 50},
    .collapse_selection = {key::Right, 0, 50},
    .terminal_line_start = {key::A, kFlagControl, 30},
    .terminal_kill_line = {key::K, kFlagControl, 30},
    .terminal_paste = {key::V, kFlagControl | kFlagShift, 50},
};

std::atomic<const ChordTable*> g_active{&kLinux};

}  // namespace

const ChordTable& macos_chords() { return kMacos; }
const ChordTable& linux_chords() { return kLinux; }
const ChordTable& active_chords() { return *g_active.load(); }
void set_active_chords(const ChordTable& table) { g_active.store(&table); }

}  // namespace velto
