#pragma once
// A client of Hyprland's request socket ($XDG_RUNTIME_DIR/hypr/$SIG/.socket.sock,
// before Hyprland 0.40 /tmp/hypr/$SIG/.socket.sock, where SIG is
// $HYPRLAND_INSTANCE_SIGNATURE): one request per connection, written as text
// ("j/activewindow", "dispatch focuswindow address:0x..."), its answer read
// until Hyprland closes the connection. Hyprland serves the socket on its
// main loop and stalls while a connection stays open, so the client opens one
// for each request and closes it as soon as the answer is in; every request
// is bounded by the client's timeout.
//
// It tells what Wayland does not tell a client: which window has the focus
// and where it is, which windows are open, the monitors, and it focuses a
// window again. Platform code: the Hyprland desktop uses it; the core never
// does.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::hyprland {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

// A window ("client") as j/clients and j/activewindow describe it.
struct Window {
  std::uint64_t address = 0;  // Hyprland's handle: what focuswindow address:0x... takes
  std::string app_class;      // the Wayland app_id, or the X11 class of an XWayland window
  std::string title;
  std::int64_t pid = 0;  // 0: not known
  bool xwayland = false;
  bool mapped = true;
  bool hidden = false;
  int monitor = -1;  // the monitor's id
  // Its place in the layout's logical coordinates, without Hyprland's
  // border (drawn outside it): where the window geometry's (0,0) is.
  Rect rect;
  bool operator==(const Window&) const = default;
};

struct Monitor {
  int id = 0;
  std::string name;  // "DP-1", "HEADLESS-2", ...
  // Its place and size in the layout's logical coordinates: its mode's
  // pixels divided by its scale, turned with its transform.
  Rect rect;
  // What bars and panels reserve on each edge (logical pixels).
  int reserved_left = 0, reserved_top = 0, reserved_right = 0, reserved_bottom = 0;
  double scale = 1.0;
  bool focused = false;
  bool disabled = false;
  bool operator==(const Monitor&) const = default;
};

// The window of a j/activewindow reply; nullopt for "{}" (no window has the
// focus: an empty workspace). Fails on a reply that is no window.
std::expected<std::optional<Window>, std::string> active_window_in_reply(std::string_view reply);

// The windows of a j/clients reply, in its order.
std::expected<std::vector<Window>, std::string> windows_in_reply(std::string_view reply);

// The monitors of a j/monitors reply, in its order.
std::expected<std::vector<Monitor>, std::string> monitors_in_reply(std::string_view reply);

// A dispatch's answer: "ok", else Hyprland's words for the refusal.
std::expected<void, std::string> dispatch_outcome(std::string_view reply);

// A window's address as Hyprland writes it ("0x55e0c6e75980"): "0x" and 1 to
// 16 hex digits, not zero. Anything else is no address (and never goes into
// a request).
std::optional<std::uint64_t> address_from_text(std::string_view text);
std::string address_text(std::uint64_t address);

// The logical size of a mode of `width` x `height` pixels at `scale`, turned
// by `transform` (odd transforms turn it a quarter). Hyprland keeps only
// scales of whole 1/120ths that divide the mode into whole logical pixels,
// and older versions print the scale to two decimals (1.67 for 5/3): the
// scale meant is the nearest such one that divides the mode exactly, when
// there is one.
Rect logical_size(int width, int height, double scale, int transform);

// The request socket of the running Hyprland, or why there is none: the
// instance signature must be set and be one plain name; the first of the
// runtime folder's socket and the older /tmp one that exists (`exists`
// asks), else the runtime folder's.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;
std::expected<std::string, std::string> socket_from_environment(
    const Environment& environment, const std::function<bool(const std::string& path)>& exists);

class Client {
 public:
  // Checks nothing yet: each request connects anew.
  Client(std::string socket_path, std::chrono::milliseconds timeout);

  // One request and its whole answer, read until Hyprland closes the
  // connection.
  std::expected<std::string, std::string> request(std::string_view command);

  std::expected<std::optional<Window>, std::string> active_window();
  std::expected<std::vector<Window>, std::string> windows();
  std::expected<std::vector<Monitor>, std::string> monitors();
  // Focuses the window with this address; fails with Hyprland's words when
  // it refuses (no such window).
  std::expected<void, std::string> focus_window(std::uint64_t address);

 private:
  std::string socket_path_;
  std::chrono::milliseconds timeout_;
};

}  // namespace velto::hyprland
