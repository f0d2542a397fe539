#include "platform/linux/input/evdev_tap.hpp"

#include <algorithm>

#include "base/concat.hpp"
#include "base/log_line.hpp"

namespace velto::evdev {

DeviceTap::DeviceTap(EvdevTapOptions options, const Desktop& desktop) : own_tap_(desktop.input_tap()) {
  // Without the devices the desktop's own tap is all there is: say what it sees.
  const std::string without_devices = concat(". The double tap of Alt ", own_tap_reach(desktop.session()), ".");
  auto decoder = Decoder::create(options.keymap);
  if (!decoder) {
    log_err(concat("[KeyListener] Cannot read the keys from ", options.access.folder, ": ", decoder.error(),
                   without_devices));
    return;
  }
  const std::string folder = options.access.folder;
  auto reader = std::make_unique<Reader>(std::move(*decoder), std::move(options.access));
  if (auto opened = reader->open(); !opened) {
    log_err(concat("[KeyListener] ", opened.error(), without_devices));
    return;
  }
  log_out(concat("[KeyListener] The double tap of Alt is read from ", folder, " (", reader->keyboards(),
                 " keyboards, layout ", options.keymap.layout, ")"));
  reader_ = std::move(reader);
}

DesktopSession DeviceTap::session_with(DesktopSession session) const {
  if (reader_) {
    // Every key reaches the tap now, whichever application has the focus.
    std::erase(session.missing, kMissingGlobalTrigger);
  } else if (std::ranges::find(session.missing, kMissingInputDevices) == session.missing.end()) {
    session.missing.emplace_back(kMissingInputDevices);
  }
  return session;
}

bool DeviceTap::available() { return reader_ != nullptr || own_tap_.available(); }

std::expected<void, std::string> DeviceTap::run(TapCallback callback) {
  if (!reader_) return own_tap_.run(std::move(callback));
  reader_->run([&callback](const InputEvent& event) {
    InputEvent told = event;
    if (event.type != InputEventType::KeyDown && event.type != InputEventType::KeyUp &&
        event.type != InputEventType::FlagsChanged) {
      // The devices move the pointer by steps: where it is, only the desktop
      // knows, and asking it here would hold every key behind the compositor.
      told.location_known = false;
    }
    // Nothing can be held back: the decision is only heard.
    (void)callback(told);
  });
  return {};
}

void DeviceTap::stop() {
  if (reader_) reader_->stop();
}

void DeviceTap::set_key_swallowing(bool enabled) {
  if (!reader_) {
    own_tap_.set_key_swallowing(enabled);
    return;
  }
  // While a panel is up the listener follows the pointer (its hover).
  reader_->set_report_motion(enabled);
  if (enabled && !told_no_swallowing_.exchange(true)) {
    log_err(
        "[KeyListener] Keys read from /dev/input cannot be held back: while the panel is up, the keys "
        "it answers to (Return, Escape, typing) also reach the application");
  }
}

Desktop with_device_tap(const Desktop& desktop, DeviceTap& tap) {
  Desktop::Parts parts = desktop.parts();
  parts.input_tap = &tap;
  return Desktop(parts, tap.session_with(desktop.session()));
}

}  // namespace velto::evdev
