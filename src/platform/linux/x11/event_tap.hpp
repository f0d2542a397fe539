#pragma once
// The system-wide event tap on X11.
//
// Observing: XInput2 raw key, button and motion events on the root window
// see every key of every application, XTest keys included, without taking
// anything from anyone. Swallowing: raw events cannot be stopped, so while
// swallowing is on the tap holds a synchronous passive grab of every
// non-modifier key; each grabbed key press freezes the keyboard until the tap
// answers ReplayKeyboard (the key goes on to the focused application) or
// SyncKeyboard (the key is dropped and the next one is reported to the tap
// again). The grab is released the moment swallowing is switched off.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <atomic>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/input_tap.hpp"
#include "platform/linux/x11/display.hpp"
#include "platform/linux/x11/input_state.hpp"

namespace velto::x11 {

class EventTap final : public InputTap {
 public:
  // window_scale: the toolkit's window scale; the server counts device
  // pixels, and the events' places are reported in points of this scale.
  EventTap(std::string display_name, std::shared_ptr<InputState> state, int window_scale = 1);
  ~EventTap() override;
  // Runs on the calling thread until stop(); the error text when the tap
  // cannot be set up.
  std::expected<void, std::string> run(TapCallback callback) override;
  void set_key_swallowing(bool enabled) override;
  // The server offers XInput 2.
  bool available() override { return xinput2_available(display_name_); }
  void stop();
  // True when the server offers XInput 2 (checked on a short-lived connection).
  static bool xinput2_available(const std::string& display_name);

 private:
  void apply_swallowing();
  void grab_keys();
  void ungrab_keys();
  void reload_modifiers();
  void reload_grabbable();
  void find_mask_keycode();
  void mask_alt_release();
  Modifiers modifiers_from_pressed() const;
  void handle_raw(XIRawEvent* raw, int evtype);
  void handle_grabbed_key(XKeyEvent& ev);
  void report_pointer(InputEventType type);
  void wake();

  std::string display_name_;
  std::shared_ptr<InputState> state_;
  double scale_;
  DisplayPtr display_;
  Window root_ = None;
  int xi_opcode_ = -1;
  std::set<int> xtest_devices_;
  unsigned modifier_mask_[256] = {};
  bool pressed_[256] = {};
  bool grabbed_[256] = {};
  bool grabbable_[256] = {};
  unsigned mask_keycode_ = 0;  // a keycode without symbols, 0: none
  TapCallback callback_;
  int wake_pipe_[2] = {-1, -1};
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  std::atomic<std::thread::id> thread_id_{};  // read by the threads that change swallowing
  std::atomic<bool> want_swallow_{false};
  bool swallowing_ = false;  // listener thread only
  std::mutex applied_mutex_;
  std::condition_variable applied_;
  bool applied_state_ = false;
  bool motion_pending_ = false;
};

}  // namespace velto::x11
