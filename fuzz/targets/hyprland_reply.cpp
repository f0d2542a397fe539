// Hyprland's request-socket replies as the program reads them: the active
// window, the list of windows, the list of monitors, a dispatch's outcome.
// The compositor is another process, and its replies outside input.
// Input: one reply, read by each of the four readers, and as an address.
// Checks: every failure is said in Hyprland's name; every window read has an
// address that is written back as the same text the reader accepts; a text
// taken for an address is one a focus request may carry (0x and hex digits).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/linux/hyprland/ipc.hpp"
#include "support/checks.hpp"

using velto::fuzz::check;

namespace {

void check_address(std::uint64_t address) {
  check(address != 0, "a window with the address 0x0");
  check(velto::hyprland::address_from_text(velto::hyprland::address_text(address)) == address,
        "an address that does not read back as itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto active = velto::hyprland::active_window_in_reply(text)) {
    if (*active) check_address((*active)->address);
  } else {
    check(active.error().starts_with("Hyprland"), "an active window error not said in Hyprland's name");
  }

  if (const auto windows = velto::hyprland::windows_in_reply(text)) {
    for (const auto& window : *windows) check_address(window.address);
  } else {
    check(windows.error().starts_with("Hyprland"), "a window list error not said in Hyprland's name");
  }

  if (const auto monitors = velto::hyprland::monitors_in_reply(text); !monitors) {
    check(monitors.error().starts_with("Hyprland"), "a monitor list error not said in Hyprland's name");
  }

  if (const auto outcome = velto::hyprland::dispatch_outcome(text); !outcome) {
    check(outcome.error().starts_with("Hyprland"), "a dispatch error not said in Hyprland's name");
  }

  if (const auto address = velto::hyprland::address_from_text(text)) {
    check(text.size() >= 3 && text.substr(0, 2) == "0x" &&
              text.substr(2).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos,
          "an address taken from a text that is not 0x and hex digits");
    check_address(*address);
  }
  return 0;
}
