#pragma once
// Keyboard facts shared between the event tap (which observes every key) and
// the keystroke injector (which presses and releases keys through XTest).
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>

namespace velto::x11 {

class InputState {
 public:
  // Keys the user holds: every press and release except the modifier changes
  // the injector made itself. Known only while the event tap runs.
  bool tracking() const { return tracking_.load(); }
  void set_tracking(bool on) { tracking_ = on; }
  bool user_down(unsigned keycode) const { return keycode < user_.size() && user_[keycode].load(); }
  void set_user_down(unsigned keycode, bool down) {
    if (keycode < user_.size()) user_[keycode] = down;
  }

  // Modifier presses and releases the injector makes around a chord. The tap
  // does not report them: a posted chord carries its modifiers as flags, it
  // does not look like the user pressing or releasing Alt.
  void expect_injected(unsigned keycode, bool down) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    while (!expected_.empty() && now - expected_.front().at > std::chrono::seconds(2)) expected_.pop_front();
    expected_.push_back({keycode, down, now});
  }
  bool take_injected(unsigned keycode, bool down) {
    std::lock_guard lock(mutex_);
    for (auto it = expected_.begin(); it != expected_.end(); ++it) {
      if (it->keycode == keycode && it->down == down) {
        expected_.erase(it);
        return true;
      }
    }
    return false;
  }

 private:
  struct Expected {
    unsigned keycode;
    bool down;
    std::chrono::steady_clock::time_point at;
  };
  std::atomic<bool> tracking_{false};
  std::array<std::atomic<bool>, 256> user_{};
  std::mutex mutex_;
  std::deque<Expected> expected_;
};

}  // namespace velto::x11
