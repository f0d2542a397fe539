#include "platform/linux/input/evdev_tap.hpp"

#include <algorithm>

#include "base/concat.hpp"
#include "base/log_line.hpp"

namespace velto {

EvdevTapDesktop::EvdevTapDesktop(std::unique_ptr<Desktop> inner, EvdevTapOptions options) : inner_(std::move(inner)) {
  // Without the devices the inner desktop's own tap is all there is: say what it sees.
  const std::string without_devices = concat(". The double tap of Alt ", own_tap_reach(inner_->session()), ".");
  auto decoder = evdev::Decoder::create(options.keymap);
  if (!decoder) {
    log_err(concat("[KeyListener] Cannot read the keys from ", options.access.folder, ": ", decoder.error(),
                   without_devices));
    return;
  }
  const std::string folder = options.access.folder;
  auto reader = std::make_unique<evdev::Reader>(std::move(*decoder), std::move(options.access));
  if (auto opened = reader->open(); !opened) {
    log_err(concat("[KeyListener] ", opened.error(), without_devices));
    return;
  }
  log_out(concat("[KeyListener] The double tap of Alt is read from ", folder, " (", reader->keyboards(),
                 " keyboards, layout ", options.keymap.layout, ")"));
  reader_ = std::move(reader);
}

DesktopSession EvdevTapDesktop::session() const {
  DesktopSession session = inner_->session();
  if (reader_) {
    // Every key reaches the tap now, whichever application has the focus.
    std::erase(session.missing, kMissingGlobalTrigger);
  } else if (std::ranges::find(session.missing, kMissingInputDevices) == session.missing.end()) {
    session.missing.emplace_back(kMissingInputDevices);
  }
  return session;
}

AccessibilityStatus EvdevTapDesktop::accessibility_status() {
  AccessibilityStatus status = inner_->accessibility_status();
  if (reader_) status.input_watchable = true;
  return status;
}

std::expected<void, std::string> EvdevTapDesktop::run_event_tap(TapCallback callback) {
  if (!reader_) return inner_->run_event_tap(std::move(callback));
  reader_->run([this, &callback](const InputEvent& event) {
    InputEvent located = event;
    if (event.type != InputEventType::KeyDown && event.type != InputEventType::KeyUp &&
        event.type != InputEventType::FlagsChanged) {
      // The devices move the pointer by steps; where it is, the desktop knows.
      if (auto at = inner_->mouse_location()) located.location = *at;
    }
    // Nothing can be held back: the decision is only heard.
    (void)callback(located);
  });
  return {};
}

void EvdevTapDesktop::stop_event_tap() {
  if (reader_) reader_->stop();
}

void EvdevTapDesktop::set_key_swallowing(bool enabled) {
  if (!reader_) {
    inner_->set_key_swallowing(enabled);
    return;
  }
  // While a panel is up the listener follows the pointer (its hover).
  reader_->set_report_motion(enabled);
  if (enabled && !told_no_swallowing_.exchange(true)) {
    log_err("[KeyListener] Keys read from /dev/input cannot be held back: while the panel is up, the keys "
            "it answers to (Return, Escape, typing) also reach the application");
  }
}

}  // namespace velto
