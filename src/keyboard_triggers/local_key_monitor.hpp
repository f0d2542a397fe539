#pragma once
// Key monitor inside the program's own windows, used while onboarding runs
// and the system-wide listener does not: Option double taps, and Return and
// Escape while the onboarding preview card is shown.
#include <atomic>
#include <cstdint>

#include "base/desktop.hpp"

namespace velto {

struct App;

extern std::atomic<bool> MONITOR_INSTALLED;
extern std::atomic<bool> OPTION_DOWN;
extern std::atomic<std::uint8_t> TAP_COUNT;
extern std::atomic<std::uint64_t> LAST_TAP_MS;
extern std::atomic<bool> PREVIEW_VISIBLE;

// Installs the monitor on the main thread, once per process.
void start_local_monitor(App& app);

// Decides one key-down or flags-changed event seen by the program's windows.
TapDecision handle_local_event(App& app, const InputEvent& event);

}  // namespace velto
