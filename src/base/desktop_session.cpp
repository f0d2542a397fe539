/*
 * Works out from the environment whether the session is X11 or Wayland, adjusts that result as the
 * desktop answers, and turns it into a log notice and JSON. Detection starts a Wayland session
 * with two capabilities marked missing. The updating functions take the session by value and
 * return the changed copy, so a caller must keep the result. The names in `missing` select the
 * text of the notice, which therefore reflects an update only when built after it.
 */
#include "base/desktop_session.hpp"

#include <algorithm>

namespace velto {

DesktopSession detect_desktop_session(const EnvironmentLookup& environment) {
  bool wayland = false;
  const std::optional<std::string> type = environment("XDG_SESSION_TYPE");
  // An unset variable compares unequal to both texts, so it falls through to the socket check, as
  // does any other value such as "tty".
  if (type == "wayland") {
    wayland = true;
  } else if (type == "x11") {
    wayland = false;  // said outright: a Wayland socket beside it is a nested compositor
  } else {
    const std::optional<std::string> display = environment("WAYLAND_DISPLAY");
    wayland = display.has_value() && !display->empty();
  }
  // An X11 session is the default value: nothing missing, so it yields no notice.
  if (!wayland) return {};
  return {SessionKind::Wayland, {kMissingGlobalTrigger, kMissingNativeTyping}};
}

std::string_view own_tap_reach(const DesktopSession& session) {
  // The kind is tested first, so through_xwayland has no effect on an X11 session.
  if (session.kind == SessionKind::X11) return "works in every application";
  if (session.through_xwayland) return "works only in X11 applications";
  return "is not seen (Wayland gives no program the keys of another)";
}

namespace {

// Joins the clauses of one sentence; each may hold commas of its own.
std::string said_together(const std::vector<std::string>& clauses) {
  std::string joined;
  // The separator goes before every clause but the first: "a" and "b" become "a; b".
  for (const std::string& clause : clauses) joined += (joined.empty() ? "" : "; ") + clause;
  return joined;
}

}  // namespace

std::optional<std::string> desktop_session_notice(const DesktopSession& session) {
  if (session.missing.empty()) return std::nullopt;
  const auto lacks = [&](const char* name) {
    // Compares a std::string with a C string, so names match by content and not by address.
    return std::ranges::find(session.missing, name) != session.missing.end();
  };
  std::string notice;
  if (session.kind == SessionKind::Wayland && session.through_xwayland) {
    notice = "[session] Wayland session: Velto runs through XWayland";
    if (lacks(kMissingGlobalTrigger)) notice += ", so the double tap of Alt works only in X11 applications";
    if (lacks(kMissingNativeTyping)) {
      // Picks the joint by whether the double tap clause was written: with both missing the
      // sentence runs "so the double tap ..., and native ...", with typing alone ", so native
      // ...".
      notice += lacks(kMissingGlobalTrigger) ? ", and " : ", so ";
      notice +=
          "native Wayland applications can be read and changed only through accessibility (until the "
          "desktop's remote control dialog lets Velto type)";
    }
    notice += ".";
    if (lacks(kMissingWindowFocus)) {
      notice +=
          " The focused native window and its place are unknown without Velto's GNOME Shell extension "
          "(`gnome-extensions enable velto-windows@tryvelto.com`, then log in again), so that window is "
          "not focused again and the panel shows at the bottom centre of the screen.";
    }
  } else {
    // A native Wayland client: each capability the compositor does not give.
    std::vector<std::string> clauses;
    if (lacks(kMissingGlobalTrigger)) {
      clauses.emplace_back("the double tap of Alt " + std::string(own_tap_reach(session)));
    }
    // At most one clause of this chain is written, the broadest first: no text access already
    // covers typing, and a missing keystroke grant names a more exact cause than missing native
    // typing. Reordering the tests would hide the more telling clause when several names are
    // present.
    if (lacks(kMissingTextAccess)) {
      clauses.emplace_back(
          "no application's text can be reached (the accessibility bus is not reachable and the compositor offers no "
          "virtual keyboard)");
    } else if (lacks(kMissingKeystrokeGrant)) {
      clauses.emplace_back(
          "Velto cannot type (KWin gives its fake input only to a program a desktop entry names, with the line "
          "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input), so it reads and changes text only through "
          "accessibility");
    } else if (lacks(kMissingNativeTyping)) {
      clauses.emplace_back(
          "Velto cannot type (the compositor offers no virtual keyboard), so it reads and changes text only through "
          "accessibility");
    }
    if (lacks(kMissingClipboardAccess)) {
      clauses.emplace_back(
          "the clipboard cannot be read or written (the compositor offers no data-control, as GNOME "
          "and KDE do not)");
    }
    if (lacks(kMissingWindowFocus)) {
      clauses.emplace_back(
          "the focused window is unknown (the compositor tells it no program: no sway IPC socket, or KWin's "
          "scripting did not answer), so the window typed in is not focused again and the panel shows at the "
          "bottom centre of the screen");
    }
    notice = session.kind == SessionKind::Wayland ? "[session] Wayland session:" : "[session]";
    // The list can be empty while something is missing: with kMissingInputDevices alone the notice
    // goes from its prefix straight to the advice below.
    if (!clauses.empty()) notice += " " + said_together(clauses) + ".";
  }
  // The advice from here on is shared by both branches. Each piece starts with a space because it
  // is appended to text already there.
  if (lacks(kMissingGlobalTrigger)) {
    notice +=
        " Bind a desktop shortcut to `velto --inline`: sway `bindsym $mod+period exec velto --inline`; "
        "Hyprland `bind = SUPER, period, exec, velto --inline`; GNOME Settings > Keyboard > Custom Shortcuts, "
        "command `velto --inline`; KDE Plasma: its Shortcuts settings, a new command `velto --inline`.";
  }
  if (lacks(kMissingTextAccess)) {
    notice +=
        " Turn on your desktop's accessibility (AT-SPI), or use a compositor with the virtual keyboard (sway, "
        "Hyprland).";
  }
  if (lacks(kMissingKeystrokeGrant)) {
    notice +=
        " Velto's desktop entry (the package's has it; a user tree's: see the README) needs "
        "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input and Exec naming the program by its absolute path; "
        "then start Velto again.";
  }
  if (lacks(kMissingInputDevices)) {
    notice +=
        " The keyboards in /dev/input cannot be read (the line before says why); where they are refused, "
        "add your user to the input group (sudo usermod -aG input $USER), then log in again.";
  }
  return notice;
}

DesktopSession with_desktop_triggers(DesktopSession session, const DesktopTriggers& triggers) {
  session.triggers = triggers;
  // Only an inline trigger lifts the missing double tap; a popup trigger alone is stored and
  // leaves the list as it was.
  if (!triggers.inline_trigger.empty()) std::erase(session.missing, kMissingGlobalTrigger);
  return session;
}

DesktopSession with_native_typing(DesktopSession session, bool allowed) {
  // Erasing first keeps the name in the list at most once, however often the answer is applied:
  // refused twice still leaves one entry.
  std::erase(session.missing, kMissingNativeTyping);
  if (!allowed) session.missing.emplace_back(kMissingNativeTyping);
  return session;
}

nlohmann::json desktop_session_json(const DesktopSession& session) {
  // Starts as an object so that a session without triggers gives {} and not null; a trigger left
  // empty gets no key.
  nlohmann::json triggers = nlohmann::json::object();
  if (!session.triggers.inline_trigger.empty()) triggers["inline"] = session.triggers.inline_trigger;
  if (!session.triggers.popup_trigger.empty()) triggers["popup"] = session.triggers.popup_trigger;
  return {{"session", session.kind == SessionKind::Wayland ? "wayland" : "x11"},
          {"through_xwayland", session.through_xwayland},
          {"missing", session.missing},
          {"triggers", triggers}};
}

}  // namespace velto
