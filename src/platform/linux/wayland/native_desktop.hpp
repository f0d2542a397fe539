#pragma once
// Which native Wayland desktop the program assembles for the compositor it
// runs under, from the environment and what the compositor offers.
#include <functional>
#include <string>

#include "base/desktop_session.hpp"

namespace velto {

// Which native Wayland desktop a session gets: KDE Plasma's where the
// session names KDE or the compositor offers KWin's own globals; Hyprland's
// where its instance signature is set and the session names Hyprland or its
// request socket is there (a signature left in the environment of another
// session is not enough); else the wlroots one (sway, ...).
enum class NativeDesktop { Kde, Hyprland, Wlroots };
struct CompositorProbe {
  std::function<bool()> offers_kwin_globals;
  std::function<bool(const std::string& path)> socket_exists;
};
NativeDesktop choose_native_desktop(const EnvironmentLookup& environment, const CompositorProbe& probe);

}  // namespace velto
