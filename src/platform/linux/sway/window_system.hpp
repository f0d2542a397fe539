#pragma once
// The windows and outputs of sway, through its IPC socket: the focused view
// as the frontmost application (its container id activates it again, its
// app_id names it), focusing it again, where it is, and the active outputs
// as the screens. Wayland tells a client none of this. One connection serves
// both capabilities, one request at a time.
//
// A Wayland client is never told where the pointer is: mouse_location
// answers the fixed place base/screens.hpp describes, the bottom centre of
// the output the focused window is on.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/screens.hpp"
#include "base/windows.hpp"
#include "platform/linux/sway/ipc.hpp"

namespace velto::sway {

class WindowSystem final : public velto::Windows, public velto::Screens {
 public:
  struct Options {
    std::string socket;                               // sway's IPC socket; empty: $SWAYSOCK
    std::chrono::milliseconds ipc_timeout{1000};      // one answer of sway
    std::chrono::milliseconds activation_bound{500};  // waiting for a window to have the focus
  };
  // Connects at once; without sway's IPC the log says what is lost.
  explicit WindowSystem(Options options);

  // Whether sway's IPC answers.
  bool connected() const { return client_.has_value(); }

  std::optional<AppIdentity> frontmost_app() override;
  void activate_app(const AppIdentity& app) override;
  std::optional<WindowPlace> frontmost_window() override;
  std::vector<std::string> open_app_ids() override;

  std::expected<velto::Point, std::string> mouse_location() override;
  bool pointer_is_known() override { return false; }
  // The active outputs, the one at the layout's origin first (the program's
  // coordinates start at the primary screen's corner); each visible frame is
  // the output without what bars reserve (its visible workspace's area).
  std::vector<velto::Screen> screens() override;

 private:
  std::optional<Window> focused_window();

  std::chrono::milliseconds activation_bound_;
  std::mutex mutex_;  // guards client_ (one request at a time)
  std::optional<Client> client_;
};

}  // namespace velto::sway
