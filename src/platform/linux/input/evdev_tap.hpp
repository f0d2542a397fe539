#pragma once
// An input tap that reads the keyboards and pointers of /dev/input, put in
// place of a desktop's own tap. On a Wayland session the program's own tap
// sees only the keys of X11 applications (through XWayland) or none at all
// (a native Wayland client); the kernel's devices carry every key, whoever
// has the focus. Works in any desktop: it replaces the tap alone.
//
// What it cannot do: hold a key back (the devices are only watched, never
// grabbed), so every decision is Pass; it says so once in the log the first
// time swallowing is asked for. Pointer events carry no place (evdev has
// none): they say their location is unknown, and the tap asks the desktop
// nothing, so its thread never waits on the compositor. When no keyboard can
// be read, the desktop's own tap runs instead and the session reports what
// is missing.
#include <atomic>
#include <memory>

#include "base/desktop.hpp"
#include "platform/linux/input/evdev_decoder.hpp"
#include "platform/linux/input/evdev_reader.hpp"

namespace velto::evdev {

struct EvdevTapOptions {
  KeymapNames keymap;
  DeviceAccess access = system_device_access();
};

class DeviceTap final : public InputTap {
 public:
  // Opens the devices at once (the log says why when it cannot); the tap
  // starts reading them when the key listener runs it. `desktop`: the one
  // it goes into, whose own tap runs when no keyboard can be read.
  DeviceTap(EvdevTapOptions options, const Desktop& desktop);

  // Whether the devices are read (else the desktop's own tap runs).
  bool reading_devices() const { return reader_ != nullptr; }
  // Ends a running tap (the program never does: its tap runs for the
  // process's life).
  void stop();

  std::expected<void, std::string> run(TapCallback callback) override;
  void set_key_swallowing(bool enabled) override;
  // The keys are watched system-wide while the devices are read, whatever
  // the desktop's own tap can watch.
  bool available() override;

  // The session with this tap in place: every key reaches it while the
  // devices are read; else the session also says they could not be.
  DesktopSession session_with(DesktopSession session) const;

 private:
  InputTap& own_tap_;
  std::unique_ptr<Reader> reader_;  // null: the devices cannot be read
  std::atomic<bool> told_no_swallowing_{false};
};

// The desktop with the device tap in place of its own tap.
Desktop with_device_tap(const Desktop& desktop, DeviceTap& tap);

}  // namespace velto::evdev
