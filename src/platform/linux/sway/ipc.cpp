#include "platform/linux/sway/ipc.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace velto::sway {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kMagic = "i3-ipc";
constexpr std::size_t kHeaderSize = kMagic.size() + 8;
// Far above any real layout tree; a length beyond it is a garbled header,
// not a reply to allocate for.
constexpr std::uint32_t kMaxPayload = 64u << 20;

std::string system_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// Milliseconds left until the deadline, for poll (0 once it has passed).
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on fd until the deadline: true when they came.
std::expected<bool, std::string> wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, remaining_ms(deadline));
    if (ready > 0) return true;  // readiness, a hang-up or an error: the next call tells which
    if (ready == 0) return false;
    if (errno != EINTR) return std::unexpected(system_error("waiting for sway"));
  }
}

void put_le32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

std::uint32_t get_le32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  return value;
}

std::string timed_out(std::chrono::milliseconds timeout, std::string_view what) {
  return "sway did not " + std::string(what) + " within " + std::to_string(timeout.count()) + " ms";
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes, Clock::time_point deadline,
                                           std::chrono::milliseconds timeout) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto ready = wait_for(fd, POLLOUT, deadline);
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) return std::unexpected(timed_out(timeout, "take the request"));
      continue;
    }
    return std::unexpected(system_error("sending to sway"));
  }
  return {};
}

// Reads exactly `size` bytes; `started` tells whether a reply had begun, for
// the words of an early close.
std::expected<std::string, std::string> read_exact(int fd, std::size_t size, Clock::time_point deadline,
                                                   std::chrono::milliseconds timeout, bool started) {
  std::string out(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::recv(fd, out.data() + got, size - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      return std::unexpected(started || got > 0 ? "sway closed the connection in the middle of a reply"
                                                : "sway closed the connection without replying");
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      auto ready = wait_for(fd, POLLIN, deadline);
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) return std::unexpected(timed_out(timeout, "answer"));
      continue;
    }
    return std::unexpected(system_error("reading from sway"));
  }
  return out;
}

std::expected<int, std::string> open_socket(const std::string& path, Clock::time_point deadline,
                                            std::chrono::milliseconds timeout) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty()) return std::unexpected(std::string("no sway socket given"));
  if (path.size() >= sizeof(address.sun_path)) return std::unexpected("the sway socket path is too long: " + path);
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(system_error("creating a socket"));
  // A listener whose backlog is full (a compositor that stopped accepting)
  // says EAGAIN: try again until the timeout, as for any answer.
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    if (errno == EINTR) continue;
    if (errno != EAGAIN || remaining_ms(deadline) == 0) break;
    ::usleep(static_cast<useconds_t>(std::min(remaining_ms(deadline), 10) * 1000));
  }
  const std::string reason =
      errno == EAGAIN ? timed_out(timeout, "accept the connection") : system_error("cannot connect to sway at " + path);
  ::close(fd);
  return std::unexpected(reason);
}

std::expected<json, std::string> parse(std::string_view payload, std::string_view what) {
  json parsed = json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    const std::string start(payload.substr(0, 60));
    return std::unexpected("sway's " + std::string(what) + " is not JSON: \"" + start +
                           (payload.size() > 60 ? "...\"" : "\""));
  }
  return parsed;
}

bool is_view(const json& node) {
  auto present = [&](const char* key) { return node.contains(key) && !node[key].is_null(); };
  // sway names the shell of every view; i3-style trees carry an X11 window id.
  return present("shell") || present("app_id") || (node.contains("window") && node["window"].is_number());
}

// A whole number that fits in T, or the reader fails (a float or a huge
// value is no coordinate or id).
template <typename T>
T integer_at(const json& object, const char* key) {
  const json& value = object.at(key);
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()
            ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())
            : (value.get<std::int64_t>() >= std::numeric_limits<T>::min() &&
               value.get<std::int64_t>() <= std::numeric_limits<T>::max())) {
      return static_cast<T>(value.get<std::int64_t>());
    }
  }
  throw std::runtime_error(std::string("\"") + key + "\" is not a whole number in range");
}

Rect rect_of(const json& value) {
  return Rect{integer_at<int>(value, "x"), integer_at<int>(value, "y"), integer_at<int>(value, "width"),
              integer_at<int>(value, "height")};
}

std::string string_or_empty(const json& node, const char* key) {
  return node.contains(key) && node[key].is_string() ? node[key].get<std::string>() : std::string();
}

Window window_of(const json& view) {
  Window window;
  window.con_id = integer_at<std::int64_t>(view, "id");
  window.x11 = string_or_empty(view, "shell") == "xwayland" || (view.contains("window") && view["window"].is_number());
  window.app_id = string_or_empty(view, "app_id");
  if (window.app_id.empty() && view.contains("window_properties") && view["window_properties"].is_object()) {
    window.app_id = string_or_empty(view["window_properties"], "class");
  }
  window.name = string_or_empty(view, "name");
  if (view.contains("pid") && view["pid"].is_number_integer()) window.pid = integer_at<std::int64_t>(view, "pid");
  // rect is the container without its title bar; window_rect, relative to it,
  // is the content without the borders.
  window.rect = rect_of(view.at("rect"));
  if (view.contains("window_rect") && view["window_rect"].is_object()) {
    const Rect inner = rect_of(view["window_rect"]);
    if (inner.width > 0 && inner.height > 0) {
      const std::int64_t x = std::int64_t{window.rect.x} + inner.x;
      const std::int64_t y = std::int64_t{window.rect.y} + inner.y;
      constexpr std::int64_t low = std::numeric_limits<int>::min(), high = std::numeric_limits<int>::max();
      if (x < low || x > high || y < low || y > high) throw std::runtime_error("a view's place is out of range");
      window.rect = Rect{static_cast<int>(x), static_cast<int>(y), inner.width, inner.height};
    }
  }
  return window;
}

const json* child_with_id(const json& node, std::int64_t id) {
  for (const char* list : {"nodes", "floating_nodes"}) {
    if (!node.contains(list) || !node[list].is_array()) continue;
    for (const auto& child : node[list]) {
      if (child.is_object() && child.contains("id") && child["id"].is_number_integer() &&
          child["id"].get<std::int64_t>() == id) {
        return &child;
      }
    }
  }
  return nullptr;
}

// Real trees are a few levels deep (root, output, workspace, splits); the
// limit keeps a garbled one from exhausting the stack.
constexpr int kMaxDepth = 256;

const json* find_focused(const json& node, int depth = 0) {
  if (!node.is_object() || depth > kMaxDepth) return nullptr;
  if (node.contains("focused") && node["focused"].is_boolean() && node["focused"].get<bool>()) return &node;
  for (const char* list : {"nodes", "floating_nodes"}) {
    if (!node.contains(list) || !node[list].is_array()) continue;
    for (const auto& child : node[list]) {
      if (const json* found = find_focused(child, depth + 1)) return found;
    }
  }
  return nullptr;
}

}  // namespace

namespace {

void collect_views(const json& node, std::vector<Window>& into, int depth) {
  if (!node.is_object() || depth > kMaxDepth) return;
  if (is_view(node)) {
    into.push_back(window_of(node));
    return;
  }
  for (const char* list : {"nodes", "floating_nodes"}) {
    if (!node.contains(list) || !node[list].is_array()) continue;
    for (const auto& child : node[list]) collect_views(child, into, depth + 1);
  }
}

}  // namespace

std::expected<std::vector<Window>, std::string> windows_in_tree(std::string_view tree_json) {
  auto tree = parse(tree_json, "layout tree");
  if (!tree) return std::unexpected(tree.error());
  if (!tree->is_object() || !tree->contains("nodes")) {
    return std::unexpected(std::string("sway's layout tree has no nodes"));
  }
  try {
    std::vector<Window> windows;
    collect_views(*tree, windows, 0);
    return windows;
  } catch (const std::exception& error) {
    return std::unexpected(std::string("sway's layout tree is not what was expected: ") + error.what());
  }
}

std::expected<std::optional<Window>, std::string> focused_window_in_tree(std::string_view tree_json) {
  auto tree = parse(tree_json, "layout tree");
  if (!tree) return std::unexpected(tree.error());
  if (!tree->is_object() || !tree->contains("nodes")) {
    return std::unexpected(std::string("sway's layout tree has no nodes"));
  }
  try {
    const json* node = find_focused(*tree);
    // A focused container or workspace passes the keyboard to the view it
    // focused last: follow its focus history (most recent first) down.
    while (node != nullptr && !is_view(*node)) {
      if (!node->contains("focus") || !(*node)["focus"].is_array() || (*node)["focus"].empty()) return std::nullopt;
      const json& recent = (*node)["focus"][0];
      if (!recent.is_number_integer()) return std::nullopt;
      node = child_with_id(*node, recent.get<std::int64_t>());
    }
    if (node == nullptr) return std::nullopt;
    return window_of(*node);
  } catch (const std::exception& error) {  // json's type and range errors, integer_at's
    return std::unexpected(std::string("sway's layout tree is not what was expected: ") + error.what());
  }
}

std::expected<std::vector<Output>, std::string> outputs_in_reply(std::string_view outputs_json) {
  auto reply = parse(outputs_json, "list of outputs");
  if (!reply) return std::unexpected(reply.error());
  if (!reply->is_array()) return std::unexpected(std::string("sway's list of outputs is not a list"));
  std::vector<Output> outputs;
  try {
    for (const auto& entry : *reply) {
      Output output;
      output.name = entry.at("name").get<std::string>();
      output.rect = rect_of(entry.at("rect"));
      // A disabled output has no scale worth reading.
      if (entry.contains("scale") && entry["scale"].is_number() && entry["scale"].get<double>() > 0) {
        output.scale = entry["scale"].get<double>();
      }
      output.active = entry.contains("active") && entry["active"].is_boolean() && entry["active"].get<bool>();
      outputs.push_back(std::move(output));
    }
  } catch (const std::exception& error) {
    return std::unexpected(std::string("sway's list of outputs is not what was expected: ") + error.what());
  }
  return outputs;
}

std::expected<std::vector<Workspace>, std::string> workspaces_in_reply(std::string_view workspaces_json) {
  auto reply = parse(workspaces_json, "list of workspaces");
  if (!reply) return std::unexpected(reply.error());
  if (!reply->is_array()) return std::unexpected(std::string("sway's list of workspaces is not a list"));
  std::vector<Workspace> workspaces;
  try {
    const auto flag = [](const json& entry, const char* key) {
      return entry.contains(key) && entry[key].is_boolean() && entry[key].get<bool>();
    };
    for (const auto& entry : *reply) {
      Workspace workspace;
      workspace.name = entry.at("name").get<std::string>();
      workspace.output = entry.at("output").get<std::string>();
      workspace.rect = rect_of(entry.at("rect"));
      workspace.visible = flag(entry, "visible");
      workspace.focused = flag(entry, "focused");
      workspaces.push_back(std::move(workspace));
    }
  } catch (const std::exception& error) {
    return std::unexpected(std::string("sway's list of workspaces is not what was expected: ") + error.what());
  }
  return workspaces;
}

std::expected<void, std::string> command_outcome(std::string_view command_json) {
  auto reply = parse(command_json, "answer to a command");
  if (!reply) return std::unexpected(reply.error());
  if (!reply->is_array() || reply->empty()) {
    return std::unexpected(std::string("sway's answer to a command holds no outcome"));
  }
  for (const auto& outcome : *reply) {
    if (outcome.is_object() && outcome.contains("success") && outcome["success"].is_boolean() &&
        outcome["success"].get<bool>()) {
      continue;
    }
    std::string reason = outcome.is_object() ? string_or_empty(outcome, "error") : std::string();
    return std::unexpected("sway refused the command: " + (reason.empty() ? std::string("no reason given") : reason));
  }
  return {};
}

std::expected<std::string, std::string> socket_from_environment() {
  const char* path = std::getenv("SWAYSOCK");
  if (path == nullptr || *path == '\0') {
    return std::unexpected(std::string("SWAYSOCK is not set: this is not a sway session"));
  }
  return std::string(path);
}

std::expected<Client, std::string> Client::connect(std::string socket_path, std::chrono::milliseconds timeout) {
  auto fd = open_socket(socket_path, Clock::now() + timeout, timeout);
  if (!fd) return std::unexpected(fd.error());
  return Client(std::move(socket_path), timeout, *fd);
}

Client::Client(std::string socket_path, std::chrono::milliseconds timeout, int fd)
    : socket_path_(std::move(socket_path)), timeout_(timeout), fd_(fd) {}

Client::Client(Client&& other) noexcept
    : socket_path_(std::move(other.socket_path_)), timeout_(other.timeout_), fd_(std::exchange(other.fd_, -1)) {}

Client& Client::operator=(Client&& other) noexcept {
  if (this != &other) {
    disconnect();
    socket_path_ = std::move(other.socket_path_);
    timeout_ = other.timeout_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Client::~Client() { disconnect(); }

void Client::disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<void, std::string> Client::ensure_connected() {
  if (fd_ >= 0) return {};
  auto fd = open_socket(socket_path_, Clock::now() + timeout_, timeout_);
  if (!fd) return std::unexpected(fd.error());
  fd_ = *fd;
  return {};
}

std::expected<std::string, std::string> Client::request(MessageType type, std::string_view payload) {
  if (auto connected = ensure_connected(); !connected) return std::unexpected(connected.error());
  const auto deadline = Clock::now() + timeout_;
  std::string message(kMagic);
  put_le32(message, static_cast<std::uint32_t>(payload.size()));
  put_le32(message, static_cast<std::uint32_t>(type));
  message.append(payload);
  auto fail = [this](std::string reason) -> std::expected<std::string, std::string> {
    disconnect();  // the stream's position is unknown now
    return std::unexpected(std::move(reason));
  };
  if (auto sent = write_all(fd_, message, deadline, timeout_); !sent) return fail(sent.error());
  auto header = read_exact(fd_, kHeaderSize, deadline, timeout_, false);
  if (!header) return fail(header.error());
  if (std::string_view(*header).substr(0, kMagic.size()) != kMagic) {
    return fail("sway's reply does not start with \"i3-ipc\": not an IPC reply");
  }
  const std::uint32_t length = get_le32(std::string_view(*header).substr(kMagic.size(), 4));
  const std::uint32_t reply_type = get_le32(std::string_view(*header).substr(kMagic.size() + 4, 4));
  if (reply_type != static_cast<std::uint32_t>(type)) {
    return fail("sway answered message type " + std::to_string(static_cast<std::uint32_t>(type)) + " with type " +
                std::to_string(reply_type));
  }
  if (length > kMaxPayload) return fail("sway's reply announces " + std::to_string(length) + " bytes: garbled");
  auto body = read_exact(fd_, length, deadline, timeout_, true);
  if (!body) return fail(body.error());
  return std::move(*body);
}

std::expected<std::optional<Window>, std::string> Client::focused_window() {
  auto tree = request(MessageType::get_tree);
  if (!tree) return std::unexpected(tree.error());
  return focused_window_in_tree(*tree);
}

std::expected<std::vector<Window>, std::string> Client::windows() {
  auto tree = request(MessageType::get_tree);
  if (!tree) return std::unexpected(tree.error());
  return windows_in_tree(*tree);
}

std::expected<void, std::string> Client::focus_window(std::int64_t con_id) {
  auto reply = request(MessageType::run_command, "[con_id=" + std::to_string(con_id) + "] focus");
  if (!reply) return std::unexpected(reply.error());
  return command_outcome(*reply);
}

std::expected<std::vector<Output>, std::string> Client::outputs() {
  auto reply = request(MessageType::get_outputs);
  if (!reply) return std::unexpected(reply.error());
  return outputs_in_reply(*reply);
}

std::expected<std::vector<Workspace>, std::string> Client::workspaces() {
  auto reply = request(MessageType::get_workspaces);
  if (!reply) return std::unexpected(reply.error());
  return workspaces_in_reply(*reply);
}

}  // namespace velto::sway
