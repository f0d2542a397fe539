// The events of input devices as the /dev/input tap decodes them: any record
// a device node, or whatever stands in its place, may give, from up to four
// devices, some of which vanish.
// Input: records of 9 bytes: a control byte (its low two bits the device;
// 0x80: the device is gone), then the event's type and code (16 bits each) and
// value (32 bits), little-endian.
// Checks: the last event of each record carries the modifiers held after it
// (a device that dropped events is taken to hold nothing afterwards); once
// every device is gone, no modifier is held (nothing sticks).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/linux/input/evdev_decoder.hpp"
#include "support/checks.hpp"

using velto::fuzz::check;
namespace evdev = velto::evdev;

namespace {

// Compiled once: a keymap takes milliseconds, an input microseconds.
evdev::Decoder& decoder() {
  static evdev::Decoder* made = [] {
    auto created = evdev::Decoder::create(evdev::KeymapNames{});
    check(created.has_value(), "the US keymap does not compile");
    return new evdev::Decoder(std::move(*created));
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  evdev::Decoder& decoding = decoder();
  constexpr int kDevices = 4;
  for (int device = 0; device < kDevices; ++device) decoding.add_device(device);
  std::vector<velto::InputEvent> out;
  for (std::size_t at = 0; at + 9 <= size; at += 9) {
    const std::uint8_t control = data[at];
    const int device = control & 3;
    out.clear();
    if (control & 0x80) {
      decoding.remove_device(device, out);
    } else {
      input_event event{};
      std::memcpy(&event.type, data + at + 1, 2);
      std::memcpy(&event.code, data + at + 3, 2);
      std::memcpy(&event.value, data + at + 5, 4);
      if (decoding.feed(device, event, out) == evdev::FeedResult::NeedsResync) decoding.resync(device, {}, out);
    }
    // A resync reports several changes; the last one leaves the state as it is.
    if (!out.empty())
      check(out.back().modifiers == decoding.modifiers(), "an event without the modifiers held after it");
  }
  out.clear();
  for (int device = 0; device < kDevices; ++device) decoding.remove_device(device, out);
  check(decoding.modifiers().empty(), "a modifier stays held once every device is gone");
  return 0;
}
