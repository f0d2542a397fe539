#include "platform/linux/wayland/native_desktop.hpp"

#include <sstream>

#include "platform/linux/hyprland/ipc.hpp"

namespace velto {
namespace {

// Whether XDG_CURRENT_DESKTOP (a list) names this desktop.
bool names_desktop(const EnvironmentLookup& environment, std::string_view wanted) {
  const auto desktops = environment("XDG_CURRENT_DESKTOP");
  if (!desktops) return false;
  std::stringstream list(*desktops);
  for (std::string name; std::getline(list, name, ':');)
    if (name == wanted) return true;
  return false;
}

}  // namespace

NativeDesktop choose_native_desktop(const EnvironmentLookup& environment, const CompositorProbe& probe) {
  if (names_desktop(environment, "KDE")) return NativeDesktop::Kde;
  const auto signature = environment("HYPRLAND_INSTANCE_SIGNATURE");
  if (signature && !signature->empty()) {
    if (names_desktop(environment, "Hyprland")) return NativeDesktop::Hyprland;
    if (probe.socket_exists) {
      auto socket = hyprland::socket_from_environment(environment, probe.socket_exists);
      if (socket && probe.socket_exists(*socket)) return NativeDesktop::Hyprland;
    }
  }
  if (probe.offers_kwin_globals && probe.offers_kwin_globals()) return NativeDesktop::Kde;
  return NativeDesktop::Wlroots;
}

}  // namespace velto
