#pragma once
// Helpers for the X11 desktop tests: the shared children, shell commands and
// waits (tests/support/child_process.hpp), and X11's windows, focus and
// clipboard through xdotool and xclip.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/child_process.hpp"

namespace velto::x11test {

using testing::sh;
using testing::wait_until;

inline std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

inline void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A child application (its output dropped), ended when the object goes.
class Child : public testing::ChildProcess {
 public:
  explicit Child(const std::vector<std::string>& argv) : ChildProcess(argv) {}

  // The first visible window of this process, waiting for it to appear.
  unsigned long window(std::chrono::milliseconds bound = std::chrono::milliseconds(8000)) {
    unsigned long id = 0;
    wait_until(
        [&] {
          auto out = sh("xdotool search --onlyvisible --pid " + std::to_string(pid()) + " 2>/dev/null | head -n1");
          id = out.empty() ? 0 : std::stoul(out);
          return id != 0;
        },
        bound);
    return id;
  }
};

inline unsigned long active_window() {
  auto out = trim(sh("xdotool getactivewindow 2>/dev/null"));
  return out.empty() ? 0 : std::stoul(out);
}

inline bool focus(unsigned long window) {
  sh("xdotool windowactivate --sync " + std::to_string(window) + " >/dev/null 2>&1");
  return wait_until([&] { return active_window() == window; }, std::chrono::milliseconds(3000));
}

// What a GTK text field holds, read through the application itself: select
// all, copy, and read the clipboard with xclip.
inline std::string copy_out_of_focused_field() {
  sh("xdotool key --clearmodifiers ctrl+a ctrl+c >/dev/null 2>&1");
  pause_ms(150);
  return sh("timeout 3 xclip -selection clipboard -o 2>/dev/null");
}

// Puts text on the clipboard with xclip and waits until the clipboard holds
// it (xclip's background owner takes the selection a moment after it returns).
inline bool set_clipboard(const std::string& text) {
  sh("printf '%s' '" + text + "' | xclip -selection clipboard -i >/dev/null 2>&1");
  return wait_until([&] { return sh("timeout 2 xclip -selection clipboard -o 2>/dev/null") == text; });
}

// Runs a desktop's event tap on a thread of its own, recording every event.
// The desktop is destroyed (which stops the tap) before the thread is joined.
template <typename DesktopPtr, typename InputEvent, typename TapDecision>
class TapRunner {
 public:
  using Decide = std::function<TapDecision(const InputEvent&)>;
  TapRunner(DesktopPtr& desktop, Decide decide) : desktop_(desktop), decide_(std::move(decide)) {
    thread_ = std::thread([this] {
      (void)desktop_->input_tap().run([this](const InputEvent& e) {
        {
          std::lock_guard lock(mutex_);
          events_.push_back(e);
        }
        return decide_(e);
      });
    });
    pause_ms(300);  // the tap selects its events
  }
  ~TapRunner() {
    desktop_.reset();
    thread_.join();
  }
  std::vector<InputEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  DesktopPtr& desktop_;
  Decide decide_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<InputEvent> events_;
};

}  // namespace velto::x11test
