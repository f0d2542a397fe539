#include "platform/linux/x11/event_tap.hpp"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "platform/linux/input/keymap.hpp"

namespace velto::x11 {

EventTap::EventTap(std::string display_name, std::shared_ptr<InputState> state, int window_scale)
    : display_name_(std::move(display_name)), state_(std::move(state)), scale_(std::max(1, window_scale)) {
  [[maybe_unused]] int rc = ::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK);
}

EventTap::~EventTap() {
  stop();
  // The tap runs on its owner's thread; give it a moment to leave run().
  for (int i = 0; i < 200 && running_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // run() clears running_ under this lock and notifies before it lets go.
  { std::lock_guard lock(applied_mutex_); }
  if (wake_pipe_[0] >= 0) ::close(wake_pipe_[0]);
  if (wake_pipe_[1] >= 0) ::close(wake_pipe_[1]);
}

bool EventTap::xinput2_available(const std::string& display_name) {
  DisplayPtr d = open_display(display_name);
  if (!d) return false;
  int opcode, event, error;
  if (!XQueryExtension(d.get(), "XInputExtension", &opcode, &event, &error)) return false;
  int major = 2, minor = 2;
  return XIQueryVersion(d.get(), &major, &minor) == Success && major >= 2;
}

void EventTap::wake() {
  char b = 1;
  [[maybe_unused]] auto n = ::write(wake_pipe_[1], &b, 1);
}

void EventTap::stop() {
  stop_ = true;
  wake();
}

void EventTap::set_key_swallowing(bool enabled) {
  want_swallow_ = enabled;
  if (!running_) return;
  if (std::this_thread::get_id() == thread_id_.load()) return;  // applied after the current event
  wake();
  // Keys posted right after swallowing ends must not run into the grab, and
  // keys typed right after it starts must not slip through: wait (with a
  // bound) until the tap has applied the change.
  std::unique_lock lock(applied_mutex_);
  applied_.wait_for(lock, std::chrono::milliseconds(1000),
                    [&] { return applied_state_ == want_swallow_.load() || !running_; });
}

void EventTap::reload_grabbable() {
  // Keys worth holding up: those with a symbol that are not modifiers, which
  // are observed but never held up.
  Display* d = display_.get();
  int min_kc = 0, max_kc = 0;
  XDisplayKeycodes(d, &min_kc, &max_kc);
  std::memset(grabbable_, 0, sizeof grabbable_);
  for (int kc = min_kc; kc <= max_kc && kc < 256; ++kc)
    grabbable_[kc] = !(modifier_mask_[kc] & kVocabularyModifierMask) &&
                     XkbKeycodeToKeysym(d, static_cast<KeyCode>(kc), 0, 0) != NoSymbol;
}

void EventTap::reload_modifiers() {
  std::memset(modifier_mask_, 0, sizeof modifier_mask_);
  XModifierKeymap* map = XGetModifierMapping(display_.get());
  if (!map) return;
  for (int mod = 0; mod < 8; ++mod)
    for (int k = 0; k < map->max_keypermod; ++k) {
      KeyCode kc = map->modifiermap[mod * map->max_keypermod + k];
      if (kc) modifier_mask_[kc] |= 1u << mod;
    }
  XFreeModifiermap(map);
}

Modifiers EventTap::modifiers_from_pressed() const {
  unsigned mask = 0;
  for (unsigned kc = 0; kc < 256; ++kc)
    if (pressed_[kc]) mask |= modifier_mask_[kc];
  return modifiers_for_x_state(mask);
}

void EventTap::grab_keys() {
  Display* d = display_.get();
  int min_kc = 0, max_kc = 0;
  XDisplayKeycodes(d, &min_kc, &max_kc);
  // All grabs go out in one batch; the errors name the failed requests by
  // serial number.
  std::map<unsigned long, int> request_of;  // serial -> keycode
  std::vector<int> wanted;
  {
    ErrorTrap trap(d);
    for (int kc = min_kc; kc <= max_kc; ++kc) {
      grabbed_[kc] = false;
      if (!grabbable_[kc]) continue;
      request_of[NextRequest(d)] = kc;
      XGrabKey(d, kc, AnyModifier, root_, False, GrabModeAsync, GrabModeSync);
      wanted.push_back(kc);
    }
    for (int kc : wanted) grabbed_[kc] = true;
    for (const auto& [serial, code] : trap.errors()) {
      auto it = request_of.find(serial);
      if (it != request_of.end()) grabbed_[it->second] = false;
    }
  }
  // The window manager holds some combinations of a few keys (Alt+Tab...):
  // grab those keys under every lock-like modifier combination instead.
  const unsigned extras[] = {ShiftMask, LockMask, Mod2Mask, Mod3Mask, Mod5Mask};
  std::vector<int> retry;
  for (int kc : wanted)
    if (!grabbed_[kc]) retry.push_back(kc);
  if (retry.empty()) return;
  std::map<unsigned long, int> combo_of;
  std::map<int, int> failures;
  ErrorTrap trap(d);
  for (int kc : retry) {
    for (unsigned combo = 0; combo < 32; ++combo) {
      unsigned mods = 0;
      for (int b = 0; b < 5; ++b)
        if (combo & (1u << b)) mods |= extras[b];
      combo_of[NextRequest(d)] = kc;
      XGrabKey(d, kc, mods, root_, False, GrabModeAsync, GrabModeSync);
    }
  }
  for (const auto& [serial, code] : trap.errors()) {
    auto it = combo_of.find(serial);
    if (it != combo_of.end()) ++failures[it->second];
  }
  int lost = 0;
  for (int kc : retry) {
    grabbed_[kc] = failures[kc] < 32;
    if (!grabbed_[kc]) ++lost;
  }
  if (lost > 0)
    std::fprintf(stderr, "[KeyListener] %d keys are held by another program and cannot be swallowed\n", lost);
}

void EventTap::ungrab_keys() {
  Display* d = display_.get();
  XUngrabKey(d, AnyKey, AnyModifier, root_);
  // A swallowed key still held keeps the keyboard grabbed; end that too, or
  // keys posted next would come back to this tap instead of the application.
  XUngrabKeyboard(d, CurrentTime);
  XSync(d, False);
  std::memset(grabbed_, 0, sizeof grabbed_);
}

void EventTap::apply_swallowing() {
  const bool want = want_swallow_.load();
  if (want != swallowing_) {
    Display* d = display_.get();
    XIEventMask mask;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof bits;
    mask.mask = bits;
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    // Pointer motion matters only while a preview is up; not listening to it
    // otherwise keeps the tap idle while the user moves the mouse.
    if (want) XISetMask(bits, XI_RawMotion);
    XISelectEvents(d, root_, &mask, 1);
    if (want) {
      grab_keys();
    } else {
      ungrab_keys();
    }
    XSync(d, False);
    swallowing_ = want;
  }
  std::lock_guard lock(applied_mutex_);
  applied_state_ = swallowing_;
  applied_.notify_all();
}

void EventTap::report_pointer(InputEventType type) {
  Window root_ret, child;
  int rx = 0, ry = 0, wx, wy;
  unsigned mask;
  XQueryPointer(display_.get(), root_, &root_ret, &child, &rx, &ry, &wx, &wy, &mask);
  InputEvent ev;
  ev.type = type;
  ev.modifiers = modifiers_from_pressed();
  ev.location = {static_cast<double>(rx), static_cast<double>(ry)};
  callback_(ev);
}

void EventTap::handle_raw(XIRawEvent* raw, int evtype) {
  if (evtype == XI_RawMotion) {
    motion_pending_ = true;
    return;
  }
  if (evtype == XI_RawButtonPress) {
    if (raw->detail == 1) {
      report_pointer(InputEventType::LeftMouseDown);
    } else if (raw->detail == 3) {
      report_pointer(InputEventType::RightMouseDown);
    } else if (!modifiers_from_pressed().empty()) {
      // Other buttons and the wheel matter only with a modifier held (Alt
      // and the middle button moving a window): not asking the server where
      // the pointer is at every wheel step keeps the tap idle while scrolling.
      report_pointer(InputEventType::OtherMouseDown);
    }
    return;
  }
  const unsigned kc = static_cast<unsigned>(raw->detail);
  if (kc >= 256) return;
  const bool down = evtype == XI_RawKeyPress;
  const bool from_xtest = xtest_devices_.contains(raw->sourceid);
  const bool was_pressed = pressed_[kc];
  pressed_[kc] = down;
  const bool injected = from_xtest && state_->take_injected(kc, down);
  if (!injected) state_->set_user_down(kc, down);

  if (modifier_mask_[kc] & kVocabularyModifierMask) {
    if (injected || was_pressed == down) return;  // our own chord modifiers; key repeat
    InputEvent ev;
    ev.type = InputEventType::FlagsChanged;
    ev.key = key_for_x_keycode(kc);
    ev.modifiers = modifiers_from_pressed();
    const TapDecision decision = callback_(ev);
    if (down && decision == TapDecision::Swallow && (modifier_mask_[kc] & Mod1Mask)) mask_alt_release();
    return;
  }
  if (injected) return;                     // the menu mask key
  if (swallowing_ && grabbed_[kc]) return;  // reported through the grab instead
  InputEvent ev;
  ev.type = down ? InputEventType::KeyDown : InputEventType::KeyUp;
  ev.key = key_for_x_keycode(kc);
  ev.modifiers = modifiers_from_pressed();
  callback_(ev);
}

// Some applications open their menu bar when Alt is released with no other
// key pressed in between (Firefox, LibreOffice, ...), which would take the
// focus from the text just as a double tap of Alt asks for it. A keycode with
// no symbol, pressed and released while Alt is down, makes that Alt a modifier
// for them; applications ignore the key itself, and the tap does not report it.
// Done only for the Alt presses the listener claims (it answers Swallow for
// them): every other Alt keeps its meaning in the application.
void EventTap::mask_alt_release() {
  if (!mask_keycode_) return;
  for (unsigned kc = 0; kc < 256; ++kc)
    if (pressed_[kc] && !(modifier_mask_[kc] & kVocabularyModifierMask)) return;  // a chord, not a tap
  Display* d = display_.get();
  state_->expect_injected(mask_keycode_, true);
  state_->expect_injected(mask_keycode_, false);
  XTestFakeKeyEvent(d, mask_keycode_, True, CurrentTime);
  XTestFakeKeyEvent(d, mask_keycode_, False, CurrentTime);
  XFlush(d);
}

void EventTap::find_mask_keycode() {
  Display* d = display_.get();
  mask_keycode_ = 0;
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) return;
  int min_kc = 0, max_kc = 0;
  XDisplayKeycodes(d, &min_kc, &max_kc);
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
  if (!syms) return;
  // From the low end: the keystroke injector borrows free keycodes from the top.
  for (int kc = min_kc; kc <= max_kc && !mask_keycode_; ++kc) {
    bool empty = true;
    for (int i = 0; i < per && empty; ++i) empty = syms[(kc - min_kc) * per + i] == NoSymbol;
    if (empty && !(modifier_mask_[kc] & 0xFF)) mask_keycode_ = static_cast<unsigned>(kc);
  }
  XFree(syms);
}

void EventTap::handle_grabbed_key(XKeyEvent& key) {
  Display* d = display_.get();
  const unsigned kc = key.keycode;
  if (kc < 256 && (modifier_mask_[kc] & kVocabularyModifierMask)) {
    // A modifier pressed while a swallowed key is held: let it through; the
    // raw event has reported it already.
    XAllowEvents(d, ReplayKeyboard, key.time);
    return;
  }
  InputEvent ev;
  ev.type = key.type == KeyPress ? InputEventType::KeyDown : InputEventType::KeyUp;
  ev.key = key_for_x_keycode(kc);
  ev.modifiers = modifiers_for_x_state(key.state);
  const TapDecision decision = callback_(ev);
  XAllowEvents(d, decision == TapDecision::Pass ? ReplayKeyboard : SyncKeyboard, key.time);
}

std::expected<void, std::string> EventTap::run(TapCallback callback) {
  if (running_.exchange(true)) return std::unexpected("The event tap is already running");
  struct Running {
    EventTap* tap;
    ~Running() {
      tap->state_->set_tracking(false);
      // Cleared under the lock the destructor takes after seeing it: the
      // tap is not destroyed while this still notifies.
      std::lock_guard lock(tap->applied_mutex_);
      tap->running_ = false;
      tap->applied_.notify_all();
    }
  } running{this};
  callback_ = std::move(callback);
  if (scale_ != 1) {
    callback_ = [this, callback = std::move(callback_)](const InputEvent& event) {
      InputEvent in_points = event;
      in_points.location = {event.location.x / scale_, event.location.y / scale_};
      return callback(in_points);
    };
  }
  thread_id_ = std::this_thread::get_id();
  stop_ = false;

  display_ = open_display(display_name_);
  if (!display_) return std::unexpected("Cannot open X display");
  Display* d = display_.get();
  int event, error;
  if (!XQueryExtension(d, "XInputExtension", &xi_opcode_, &event, &error))
    return std::unexpected("XInput extension not available");
  int major = 2, minor = 2;
  if (XIQueryVersion(d, &major, &minor) != Success || major < 2) return std::unexpected("XInput 2 not available");
  root_ = DefaultRootWindow(d);

  int count = 0;
  if (XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &count)) {
    for (int i = 0; i < count; ++i)
      if (std::strstr(devices[i].name, "XTEST")) xtest_devices_.insert(devices[i].deviceid);
    XIFreeDeviceInfo(devices);
  }
  reload_modifiers();
  reload_grabbable();
  find_mask_keycode();
  char keys[32] = {};
  XQueryKeymap(d, keys);
  for (unsigned kc = 0; kc < 256; ++kc) pressed_[kc] = keys[kc / 8] & (1 << (kc % 8));

  swallowing_ = !want_swallow_.load();  // forces the first event selection
  apply_swallowing();
  state_->set_tracking(true);

  const int xfd = ConnectionNumber(d);
  while (!stop_) {
    while (XPending(d) && !stop_) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == GenericEvent && ev.xcookie.extension == xi_opcode_ && XGetEventData(d, &ev.xcookie)) {
        handle_raw(static_cast<XIRawEvent*>(ev.xcookie.data), ev.xcookie.evtype);
        XFreeEventData(d, &ev.xcookie);
      } else if (ev.type == KeyPress || ev.type == KeyRelease) {
        handle_grabbed_key(ev.xkey);
      } else if (ev.type == MappingNotify) {
        XRefreshKeyboardMapping(&ev.xmapping);
        if (ev.xmapping.request == MappingModifier) reload_modifiers();
        reload_grabbable();
      }
      if (want_swallow_ != swallowing_) apply_swallowing();
    }
    if (motion_pending_) {
      motion_pending_ = false;
      report_pointer(InputEventType::MouseMoved);
    }
    if (want_swallow_ != swallowing_) apply_swallowing();
    if (XPending(d)) continue;
    pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    ::poll(fds, 2, -1);
    if (fds[1].revents) {
      char buf[64];
      while (::read(wake_pipe_[0], buf, sizeof buf) > 0) {
      }
      if (want_swallow_ != swallowing_) apply_swallowing();
      std::lock_guard lock(applied_mutex_);
      applied_state_ = swallowing_;
      applied_.notify_all();
    }
  }
  if (swallowing_) ungrab_keys();
  return {};
}

}  // namespace velto::x11
