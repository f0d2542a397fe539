#pragma once
// The kind of desktop session the program runs in, and what the program
// cannot do there. Under a Wayland session the program runs as an X11 client
// of XWayland: it sees neither the keys of native Wayland applications (no
// global double tap of Alt) nor can it type into them; only accessibility
// reaches their text. Detected once at start from the environment.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto {

enum class SessionKind : std::uint8_t { X11, Wayland };

// Capabilities a session lacks, by the stable names the pages map to text.
inline constexpr char kMissingGlobalTrigger[] = "global-double-tap";
inline constexpr char kMissingNativeTyping[] = "native-app-typing";
// The user chose to have the keyboards read (/dev/input) and they cannot be
// (not in the input group, no keyboard there).
inline constexpr char kMissingInputDevices[] = "input-devices";

// Keys the desktop itself bound for the program (its global-shortcuts
// service, asked at start on Wayland), as the desktop describes them
// ("Alt+Space"); empty where it bound none.
struct DesktopTriggers {
  std::string inline_trigger;
  std::string popup_trigger;
  bool operator==(const DesktopTriggers&) const = default;
};

struct DesktopSession {
  SessionKind kind = SessionKind::X11;
  std::vector<std::string> missing;
  DesktopTriggers triggers;
};

// Reads one environment variable; nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// XDG_SESSION_TYPE says it when set to "wayland" or "x11"; otherwise a
// non-empty WAYLAND_DISPLAY means a Wayland session.
DesktopSession detect_desktop_session(const EnvironmentLookup& environment);

// The one line the start logs about what is missing and what to do; none
// when nothing is missing. It speaks of the double tap only while it is
// missing (the keyboards read from /dev/input give it back).
std::optional<std::string> desktop_session_notice(const DesktopSession& session);

// The session with the triggers the desktop bound: an inline trigger gives
// back what the global double tap stood for, so that is no longer missing.
DesktopSession with_desktop_triggers(DesktopSession session, const DesktopTriggers& triggers);

// {session: "x11" | "wayland", missing: [...], triggers: {inline?, popup?}}
nlohmann::json desktop_session_json(const DesktopSession& session);

}  // namespace velto
