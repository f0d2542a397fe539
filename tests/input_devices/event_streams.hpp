#pragma once
// Recorded event streams of input devices, as text: one line per event,
//
//   DEVICE SECONDS.MICROS TYPE CODE VALUE   # comment
//
// with TYPE and CODE in hex and VALUE in decimal, as evemu-record prints
// them, and DEVICE the name of the device it came from (streams merge
// several). Two more kinds of line: "DEVICE SECONDS.MICROS gone" (the device
// vanished) and "DEVICE SECONDS.MICROS held [CODE...]" (the keys it holds
// when asked next: at its first event, and after it dropped events).
// Blank lines and lines starting with # are skipped.
#include <linux/input.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/desktop.hpp"

namespace velto::evdev::testing {

struct StreamLine {
  enum class Kind { Event, Gone, Held };
  Kind kind = Kind::Event;
  std::string device;
  int device_id = 0;                // 1, 2, ... in the order devices first appear
  std::uint64_t micros = 0;         // since the recording started
  input_event event{};              // Kind::Event
  std::vector<std::uint16_t> held;  // Kind::Held
};

// The lines of streams/NAME; a malformed line fails the calling test.
std::vector<StreamLine> read_stream(const std::string& name);

// "FlagsChanged AltLeft Alt", "KeyDown F Control+Alt", "LeftMouseDown Other -".
std::string describe(const InputEvent& event);

}  // namespace velto::evdev::testing
