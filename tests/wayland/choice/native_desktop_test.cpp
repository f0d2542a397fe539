// Which native Wayland desktop a session gets, from its environment and
// what the compositor offers (both given by the test: no compositor runs).
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/wayland/native_desktop.hpp"

namespace velto {
namespace {

TEST(NativeDesktopChoice, HyprlandWhereItRunsKdeFirstElseWlroots) {
  const std::string sig = "3c9f0c1a_1716300000_1234567890";
  const std::string socket = "/run/user/1000/hypr/" + sig + "/.socket.sock";
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    bool socket_there;
    bool kwin_globals;
    NativeDesktop expected;
  };
  const Case cases[] = {
      {"Hyprland named, its socket there",
       {{"XDG_CURRENT_DESKTOP", "Hyprland"},
        {"HYPRLAND_INSTANCE_SIGNATURE", sig},
        {"XDG_RUNTIME_DIR", "/run/user/1000"}},
       true,
       false,
       NativeDesktop::Hyprland},
      // Its windows then come from the outputs alone, and the desktop says
      // what is missing; it is still Hyprland's desktop.
      {"Hyprland named, its socket gone",
       {{"XDG_CURRENT_DESKTOP", "Hyprland"},
        {"HYPRLAND_INSTANCE_SIGNATURE", sig},
        {"XDG_RUNTIME_DIR", "/run/user/1000"}},
       false,
       false,
       NativeDesktop::Hyprland},
      {"not named, the socket there",
       {{"HYPRLAND_INSTANCE_SIGNATURE", sig}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
       true,
       false,
       NativeDesktop::Hyprland},
      // A signature left behind in the environment of a later session.
      {"a stale signature under sway",
       {{"XDG_CURRENT_DESKTOP", "sway"}, {"HYPRLAND_INSTANCE_SIGNATURE", sig}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
       false,
       false,
       NativeDesktop::Wlroots},
      {"a stale signature under KDE, even with a socket",
       {{"XDG_CURRENT_DESKTOP", "KDE"}, {"HYPRLAND_INSTANCE_SIGNATURE", sig}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
       true,
       true,
       NativeDesktop::Kde},
      {"KDE by its globals", {{"XDG_CURRENT_DESKTOP", "plasma-nested"}}, false, true, NativeDesktop::Kde},
      {"sway",
       {{"XDG_CURRENT_DESKTOP", "sway"}, {"SWAYSOCK", "/run/user/1000/sway-ipc.sock"}},
       false,
       false,
       NativeDesktop::Wlroots},
      {"nothing said", {}, false, false, NativeDesktop::Wlroots},
  };
  for (const Case& c : cases) {
    const EnvironmentLookup environment = [&](std::string_view name) -> std::optional<std::string> {
      auto found = c.environment.find(std::string(name));
      if (found == c.environment.end()) return std::nullopt;
      return found->second;
    };
    const CompositorProbe probe{
        .offers_kwin_globals = [&] { return c.kwin_globals; },
        .socket_exists = [&](const std::string& path) { return c.socket_there && path == socket; }};
    EXPECT_EQ(choose_native_desktop(environment, probe), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace velto
