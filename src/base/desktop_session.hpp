#pragma once
// The kind of desktop session the program runs in, how it runs there, and
// what the program cannot do there. Under a Wayland session the program runs
// either as an X11 client of XWayland (it sees neither the keys of native
// Wayland applications nor can it type into them; only accessibility reaches
// their text) or as a native Wayland client (it sees no key of another
// application at all, and the compositor decides what else it may do). The
// kind is detected once at start from the environment; the desktop the
// program runs on says how it runs and what it lacks.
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
// Native Wayland on KDE Plasma: KWin offers its fake input (the keystrokes)
// only to a program a desktop entry names with
// X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input, and none names this one.
inline constexpr char kMissingKeystrokeGrant[] = "keystroke-grant";
// The user chose to have the keyboards read (/dev/input) and they cannot be
// (not in the input group, no keyboard there).
inline constexpr char kMissingInputDevices[] = "input-devices";
// Native Wayland: the compositor offers no data-control (GNOME, KDE), so no
// clipboard can be read or written.
inline constexpr char kMissingClipboardAccess[] = "clipboard-access";
// Native Wayland: the compositor tells nothing of its windows (no sway IPC
// socket; KWin's scripting did not answer), so the frontmost window cannot be
// known nor focused again, and accessibility positions cannot be made global
// (the panel goes to the bottom centre of the screen).
inline constexpr char kMissingWindowFocus[] = "window-focus";
// Native Wayland: neither the accessibility bus nor keystrokes, so no
// application's text can be reached at all.
inline constexpr char kMissingTextAccess[] = "text-access";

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
  // On a Wayland session, set by the desktop the program runs on: true while
  // it is an X11 client of XWayland (its own key tap sees X11 applications),
  // false when it is a native Wayland client (no key of another application
  // reaches it). Always false on an X11 session.
  bool through_xwayland = false;
};

// Reads one environment variable; nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// XDG_SESSION_TYPE says it when set to "wayland" or "x11"; otherwise a
// non-empty WAYLAND_DISPLAY means a Wayland session.
DesktopSession detect_desktop_session(const EnvironmentLookup& environment);

// What the program's own key tap sees of the double tap of Alt in this
// session, to follow "the double tap of Alt ": every application on X11, X11
// applications only through XWayland, none as a native Wayland client.
std::string_view own_tap_reach(const DesktopSession& session);

// The one line the start logs about what is missing and what to do; none
// when nothing is missing. It names each missing capability and what to do,
// and speaks of the double tap only while it is missing (the keyboards read
// from /dev/input, or the desktop's shortcut, give it back).
std::optional<std::string> desktop_session_notice(const DesktopSession& session);

// The session with the triggers the desktop bound: an inline trigger gives
// back what the global double tap stood for, so that is no longer missing.
DesktopSession with_desktop_triggers(DesktopSession session, const DesktopTriggers& triggers);

// The session once the desktop answered whether the program may type into
// its native applications (it asks the user at run time): allowed, that is
// no longer missing; refused, it is.
DesktopSession with_native_typing(DesktopSession session, bool allowed);

// {session: "x11" | "wayland", through_xwayland, missing: [...], triggers: {inline?, popup?}}
nlohmann::json desktop_session_json(const DesktopSession& session);

}  // namespace velto
