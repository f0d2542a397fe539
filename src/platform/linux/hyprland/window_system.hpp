#pragma once
// The windows and monitors of Hyprland, through its request socket: the
// active window as the frontmost application (its address focuses it again,
// its class names it), where it is, the open windows' classes, and the
// monitors as the screens, without what bars reserve. Wayland tells a client
// none of this. Each question is one request on a connection of its own.
//
// The pointer's place is not asked for: mouse_location answers the fixed
// place base/screens.hpp describes, the bottom centre of the monitor the
// active window is on.
#include <chrono>
#include <optional>
#include <string>

#include "base/screens.hpp"
#include "base/windows.hpp"
#include "platform/linux/hyprland/ipc.hpp"

namespace velto::hyprland {

class WindowSystem final : public velto::Windows, public velto::Screens {
 public:
  struct Options {
    std::string socket;                               // the request socket; empty: from the environment
    std::chrono::milliseconds ipc_timeout{1000};      // one answer of Hyprland
    std::chrono::milliseconds activation_bound{500};  // waiting for a window to have the focus
  };
  // Asks Hyprland for its monitors at once: without an answer the log says
  // what is lost, and connected() is false.
  explicit WindowSystem(Options options);

  // Whether Hyprland's socket answered at start.
  bool connected() const { return connected_; }

  std::optional<AppIdentity> frontmost_app() override;
  // Refuses an id that is not a window's address (nothing else goes into a
  // request).
  void activate_app(const AppIdentity& app) override;
  std::optional<WindowPlace> frontmost_window() override;
  std::vector<std::string> open_app_ids() override;

  std::expected<velto::Point, std::string> mouse_location() override;
  bool pointer_is_known() override { return false; }
  // The enabled monitors, the one at the layout's origin first (the
  // program's coordinates start at the primary screen's corner).
  std::vector<velto::Screen> screens() override;

 private:
  std::optional<Window> active_window();

  std::chrono::milliseconds activation_bound_;
  std::optional<Client> client_;  // none: no socket to ask
  bool connected_ = false;
};

}  // namespace velto::hyprland
