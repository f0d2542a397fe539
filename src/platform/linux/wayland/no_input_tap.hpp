#pragma once
// The input tap of a native Wayland client: the keys of other applications
// never reach it, so no tap runs, no key is ever held back and there is
// nothing to grab. Its refusal names the ways in instead.
#include <expected>
#include <string>

#include "base/input_tap.hpp"

namespace velto::wl {

inline constexpr char kNoEventTap[] =
    "Wayland shows no program the keys typed into other applications, so the double tap of Alt cannot be "
    "watched here. Bind a desktop shortcut to `velto --inline`, or switch on \"Double tap in Wayland apps\" "
    "in the settings (it reads the keyboards in /dev/input)";

class NoInputTap final : public InputTap {
 public:
  std::expected<void, std::string> run(TapCallback) override { return std::unexpected(kNoEventTap); }
  void set_key_swallowing(bool) override {}
  bool available() override { return false; }
};

}  // namespace velto::wl
