#pragma once
// The desktop's global shortcuts on Wayland, where no client sees the keys of
// other clients: the GlobalShortcuts interface of the desktop portal
// (org.freedesktop.portal.Desktop on the session bus; KDE Plasma, GNOME 48+,
// Hyprland offer it). One session; the program's shortcuts are listed, and
// bound when the desktop does not know them yet (the desktop asks the user
// to confirm or choose the keys); each press is reported by id.
//
// Asynchronous throughout: start() returns at once, the start never waits
// on the portal, and every callback runs on the main context of the thread
// that called start().
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>

#include "base/app.hpp"
#include "platform/linux/portal/request.hpp"

namespace velto::linux_shell {

struct PortalShortcut {
  std::string id;
  std::string description;
  std::string preferred_trigger;  // empty: no suggestion
};

// One shortcut as the desktop reports it: its id and the keys in the
// desktop's words (empty: none assigned).
struct PortalBinding {
  std::string id;
  std::string trigger_description;
  bool operator==(const PortalBinding&) const = default;
};

// The shortcuts of a BindShortcuts or ListShortcuts result, or of a
// ShortcutsChanged signal (type a(sa{sv})); anything else gives none.
std::vector<PortalBinding> parse_portal_shortcuts(GVariant* shortcuts);

// Why a Request ended other than with success, by its response code.
std::string portal_response_reason(guint32 code);

class PortalShortcuts {
 public:
  struct Callbacks {
    // After the binding, and again whenever the user changes the keys.
    std::function<void(const std::vector<PortalBinding>&)> bound;
    std::function<void(const std::string& id)> activated;
    // No portal, no GlobalShortcuts in it, a refused session or a cancelled
    // dialog: the reason, once; nothing else is called afterwards.
    std::function<void(const std::string& reason)> unavailable;
  };
  struct Options {
    std::string bus_address;  // empty: the session bus
    // Told to the portal's registry for programs outside a sandbox, so the
    // desktop's dialog names the program; empty: not told.
    std::string app_id;
  };

  static std::unique_ptr<PortalShortcuts> start(std::vector<PortalShortcut> shortcuts, Callbacks callbacks,
                                                Options options);
  // Stops listening and closes the portal session.
  ~PortalShortcuts();
  PortalShortcuts(const PortalShortcuts&) = delete;
  PortalShortcuts& operator=(const PortalShortcuts&) = delete;

  struct State;

 private:
  explicit PortalShortcuts(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The portal asked for the core's triggers (desktop_trigger_requests), its
// answers handed to on_desktop_trigger_activated / _bound / _unavailable.
std::unique_ptr<PortalShortcuts> start_desktop_triggers_portal(App& app, PortalShortcuts::Options options);

}  // namespace velto::linux_shell
