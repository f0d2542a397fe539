#pragma once
// A client of sway's IPC socket ($SWAYSOCK; the i3-ipc protocol: the magic
// "i3-ipc", a 32-bit little-endian payload length and message type, a JSON
// payload). It tells what Wayland does not tell a client: which window has the
// focus, where it is on the output layout, and which outputs there are; and it
// focuses a window. Every call is bounded by the client's timeout, so a
// compositor that never answers cannot hang the caller.
//
// Platform code: a Wayland desktop backend uses it (frontmost application,
// activation, screens, and turning the window-relative positions of AT-SPI
// into global ones); the core never does.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::sway {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

// A view (an application's window) as the layout tree describes it.
struct Window {
  std::int64_t con_id = 0;  // the container's id, for `[con_id=N]` criteria
  std::string app_id;       // the Wayland app_id, or the X11 class of an Xwayland view
  bool x11 = false;         // an Xwayland view
  std::string name;         // the title
  std::int64_t pid = 0;     // 0: not known
  // The window's content in global layout coordinates, without sway's title
  // bar and borders: where the window geometry's (0,0) is on the outputs. A
  // client that draws shadows around its window geometry (client-side
  // decorations of a floating window) has its surface's (0,0) up-left of
  // this by the shadow's size, which the IPC does not tell.
  Rect rect;
  bool operator==(const Window&) const = default;
};

struct Output {
  std::string name;  // "HEADLESS-1", "eDP-1", ...
  Rect rect;         // in global layout coordinates (logical pixels)
  double scale = 1.0;
  bool active = false;
  bool operator==(const Output&) const = default;
};

// A workspace as get_workspaces describes it.
struct Workspace {
  std::string name;
  std::string output;  // the output it is on
  // The part of the output its windows may use: the output without what
  // bars and panels reserve (their exclusive zones).
  Rect rect;
  bool visible = false;  // shown on its output now
  bool focused = false;
  bool operator==(const Workspace&) const = default;
};

enum class MessageType : std::uint32_t {
  run_command = 0,
  get_workspaces = 1,
  get_outputs = 3,
  get_tree = 4,
  get_version = 7,
};

// The view that has the keyboard focus in a get_tree reply: the focused node
// when it is a view, else the view its focus history leads to below a
// focused container; nullopt when no view has the focus (an empty workspace).
// Fails on a reply that is not a layout tree.
std::expected<std::optional<Window>, std::string> focused_window_in_tree(std::string_view tree_json);

// Every view of a get_tree reply, in the tree's order (tiled before floating
// on each level).
std::expected<std::vector<Window>, std::string> windows_in_tree(std::string_view tree_json);

// The outputs of a get_outputs reply, in its order.
std::expected<std::vector<Output>, std::string> outputs_in_reply(std::string_view outputs_json);

// The workspaces of a get_workspaces reply, in its order.
std::expected<std::vector<Workspace>, std::string> workspaces_in_reply(std::string_view workspaces_json);

// The sentence of a run_command reply that failed, or nothing when every
// command in it succeeded.
std::expected<void, std::string> command_outcome(std::string_view command_json);

// The socket path $SWAYSOCK names, or why there is none.
std::expected<std::string, std::string> socket_from_environment();

class Client {
 public:
  // Connects to the socket at `socket_path`; every later call waits at most
  // `timeout` for its whole answer.
  static std::expected<Client, std::string> connect(std::string socket_path, std::chrono::milliseconds timeout);

  Client(Client&& other) noexcept;
  Client& operator=(Client&& other) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  // One request and its reply's payload. After any failure the connection is
  // closed (a reply may be half read) and the next request connects again.
  std::expected<std::string, std::string> request(MessageType type, std::string_view payload = {});

  std::expected<std::optional<Window>, std::string> focused_window();
  std::expected<std::vector<Window>, std::string> windows();
  // Focuses the view with this container id; fails with sway's words when it
  // refuses (no such container).
  std::expected<void, std::string> focus_window(std::int64_t con_id);
  std::expected<std::vector<Output>, std::string> outputs();
  std::expected<std::vector<Workspace>, std::string> workspaces();

 private:
  Client(std::string socket_path, std::chrono::milliseconds timeout, int fd);
  std::expected<void, std::string> ensure_connected();
  void disconnect();

  std::string socket_path_;
  std::chrono::milliseconds timeout_;
  int fd_ = -1;
};

}  // namespace velto::sway
