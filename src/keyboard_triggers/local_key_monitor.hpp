#pragma once
// Key monitor inside the program's own windows: Alt double taps and
// Return and Escape while the onboarding preview card is shown (onboarding
// runs before the system-wide listener does), and Return and Escape of the
// inline panel on desktops where the panel takes the keyboard while it is
// shown (Wayland, where no program sees another's keys), read through the
// view the inline session gives. One per run (or per test), owned by the
// core and reached through App; its flags are atomics shared with the
// preview commands on other threads.
#include <atomic>
#include <cstdint>

#include "base/input_tap.hpp"
#include "keyboard_triggers/panel_view.hpp"
#include "keyboard_triggers/tap_detector.hpp"

namespace velto {

struct App;

class LocalKeyMonitor {
 public:
  LocalKeyMonitor(const TapDetector& taps, const PanelView& panel) : taps_(taps), panel_(panel) {}
  LocalKeyMonitor(const LocalKeyMonitor&) = delete;
  LocalKeyMonitor& operator=(const LocalKeyMonitor&) = delete;

  std::atomic<bool> MONITOR_INSTALLED{false};  // installed at most once
  std::atomic<bool> OPTION_DOWN{false};
  std::atomic<std::uint8_t> TAP_COUNT{0};     // 1 after a single tap, 0 otherwise
  std::atomic<std::uint64_t> LAST_TAP_MS{0};  // the clock's ms at the last single tap
  std::atomic<bool> PREVIEW_VISIBLE{false};   // the onboarding preview card is shown

  // Installs the monitor on the main thread, once.
  void start(App& app);

  // Decides one key-down or flags-changed event seen by the program's windows.
  TapDecision handle_local_event(App& app, const InputEvent& event);

 private:
  const TapDetector& taps_;
  const PanelView& panel_;
};

}  // namespace velto
