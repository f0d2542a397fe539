#include "platform/linux/hyprland/ipc.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace velto::hyprland {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Far above any real list of windows; a longer answer is not Hyprland's.
constexpr std::size_t kMaxReply = 16u << 20;

std::string system_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

std::string timed_out(std::chrono::milliseconds timeout, std::string_view what) {
  return "Hyprland did not " + std::string(what) + " within " + std::to_string(timeout.count()) + " ms";
}

// Waits for `events` on fd until the deadline: true when they came.
std::expected<bool, std::string> wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, remaining_ms(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return std::unexpected(system_error("waiting for Hyprland"));
  }
}

// A connected socket that closes itself.
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::expected<int, std::string> open_socket(const std::string& path, Clock::time_point deadline,
                                            std::chrono::milliseconds timeout) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty()) return std::unexpected(std::string("no Hyprland socket given"));
  if (path.size() >= sizeof(address.sun_path)) return std::unexpected("the Hyprland socket path is too long: " + path);
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(system_error("creating a socket"));
  // A listener whose backlog is full (Hyprland busy with another client)
  // says EAGAIN: try again until the timeout.
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    if (errno == EINTR) continue;
    if (errno != EAGAIN || remaining_ms(deadline) == 0) break;
    ::usleep(static_cast<useconds_t>(std::min(remaining_ms(deadline), 10) * 1000));
  }
  const std::string reason = errno == EAGAIN ? timed_out(timeout, "accept the connection")
                                             : system_error("cannot connect to Hyprland at " + path);
  ::close(fd);
  return std::unexpected(reason);
}

std::expected<json, std::string> parse(std::string_view reply, std::string_view what) {
  json parsed = json::parse(reply, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    const std::string start(reply.substr(0, 60));
    return std::unexpected("Hyprland's " + std::string(what) + " is not JSON: \"" + start +
                           (reply.size() > 60 ? "...\"" : "\""));
  }
  return parsed;
}

// A whole number that fits in T, or the reader fails.
template <typename T>
T whole(const json& value, std::string_view key) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()
            ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())
            : (value.get<std::int64_t>() >= std::numeric_limits<T>::min() &&
               value.get<std::int64_t>() <= std::numeric_limits<T>::max())) {
      return static_cast<T>(value.get<std::int64_t>());
    }
  }
  throw std::runtime_error("\"" + std::string(key) + "\" is not a whole number in range");
}

template <typename T>
T whole_at(const json& object, const char* key) {
  return whole<T>(object.at(key), key);
}

// A pair of whole numbers ("at": [x, y], "size": [w, h]).
std::pair<int, int> pair_at(const json& object, const char* key) {
  const json& value = object.at(key);
  if (!value.is_array() || value.size() != 2) throw std::runtime_error("\"" + std::string(key) + "\" is not a pair");
  return {whole<int>(value[0], key), whole<int>(value[1], key)};
}

std::string string_or_empty(const json& object, const char* key) {
  return object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : std::string();
}

bool flag(const json& object, const char* key, bool otherwise) {
  return object.contains(key) && object[key].is_boolean() ? object[key].get<bool>() : otherwise;
}

Window window_of(const json& entry) {
  if (!entry.is_object()) throw std::runtime_error("a window is not an object");
  Window window;
  const auto address = address_from_text(entry.at("address").get<std::string>());
  if (!address) throw std::runtime_error("a window's address is not 0x and hex digits");
  window.address = *address;
  window.app_class = string_or_empty(entry, "class");
  window.title = string_or_empty(entry, "title");
  if (entry.contains("pid") && entry["pid"].is_number_integer()) {
    window.pid = std::max<std::int64_t>(0, whole_at<std::int64_t>(entry, "pid"));  // -1: not known
  }
  window.xwayland = flag(entry, "xwayland", false);
  window.mapped = flag(entry, "mapped", true);
  window.hidden = flag(entry, "hidden", false);
  if (entry.contains("monitor") && entry["monitor"].is_number_integer())
    window.monitor = whole_at<int>(entry, "monitor");
  const auto [x, y] = pair_at(entry, "at");
  const auto [width, height] = pair_at(entry, "size");
  window.rect = Rect{x, y, width, height};
  return window;
}

}  // namespace

std::optional<std::uint64_t> address_from_text(std::string_view text) {
  if (text.size() < 3 || text.size() > 18 || text.substr(0, 2) != "0x") return std::nullopt;
  const std::string_view digits = text.substr(2);
  if (!std::ranges::all_of(digits, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (error != std::errc() || end != digits.data() + digits.size() || value == 0) return std::nullopt;
  return value;
}

std::string address_text(std::uint64_t address) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(address));
  return buffer;
}

Rect logical_size(int width, int height, double scale, int transform) {
  if (transform % 2 != 0) std::swap(width, height);
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
  // The nearest whole 1/120th within the printed value's rounding that
  // divides both sides exactly; else the scale as printed.
  double exact = scale, best = std::numeric_limits<double>::infinity();
  const long low = std::lround(std::floor((scale - 0.005) * 120)), high = std::lround(std::ceil((scale + 0.005) * 120));
  for (long k = std::max(1L, low); k <= high; ++k) {
    const double candidate = static_cast<double>(k) / 120.0, distance = std::abs(candidate - scale);
    if (distance > 0.005 + 1e-9 || distance >= best) continue;
    const double w = width / candidate, h = height / candidate;
    if (std::abs(w - std::round(w)) < 1e-6 && std::abs(h - std::round(h)) < 1e-6) {
      exact = candidate;
      best = distance;
    }
  }
  return Rect{0, 0, static_cast<int>(std::lround(width / exact)), static_cast<int>(std::lround(height / exact))};
}

std::expected<std::optional<Window>, std::string> active_window_in_reply(std::string_view reply) {
  auto parsed = parse(reply, "active window");
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected(std::string("Hyprland's active window is not an object"));
  if (parsed->empty()) return std::nullopt;  // "{}": no window has the focus
  try {
    return window_of(*parsed);
  } catch (const std::exception& error) {
    return std::unexpected(std::string("Hyprland's active window is not what was expected: ") + error.what());
  }
}

std::expected<std::vector<Window>, std::string> windows_in_reply(std::string_view reply) {
  auto parsed = parse(reply, "list of windows");
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_array()) return std::unexpected(std::string("Hyprland's list of windows is not a list"));
  std::vector<Window> windows;
  try {
    for (const auto& entry : *parsed) windows.push_back(window_of(entry));
  } catch (const std::exception& error) {
    return std::unexpected(std::string("Hyprland's list of windows is not what was expected: ") + error.what());
  }
  return windows;
}

std::expected<std::vector<Monitor>, std::string> monitors_in_reply(std::string_view reply) {
  auto parsed = parse(reply, "list of monitors");
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_array()) return std::unexpected(std::string("Hyprland's list of monitors is not a list"));
  std::vector<Monitor> monitors;
  try {
    for (const auto& entry : *parsed) {
      if (!entry.is_object()) throw std::runtime_error("a monitor is not an object");
      Monitor monitor;
      monitor.id = whole_at<int>(entry, "id");
      monitor.name = entry.at("name").get<std::string>();
      if (entry.contains("scale") && entry["scale"].is_number() && entry["scale"].get<double>() > 0) {
        monitor.scale = entry["scale"].get<double>();
      }
      const int transform =
          entry.contains("transform") && entry["transform"].is_number_integer() ? whole_at<int>(entry, "transform") : 0;
      monitor.rect =
          logical_size(whole_at<int>(entry, "width"), whole_at<int>(entry, "height"), monitor.scale, transform);
      monitor.rect.x = whole_at<int>(entry, "x");
      monitor.rect.y = whole_at<int>(entry, "y");
      if (entry.contains("reserved")) {
        const json& reserved = entry["reserved"];
        if (!reserved.is_array() || reserved.size() != 4) throw std::runtime_error("\"reserved\" is not four numbers");
        // Left, top, right, bottom.
        monitor.reserved_left = whole<int>(reserved[0], "reserved");
        monitor.reserved_top = whole<int>(reserved[1], "reserved");
        monitor.reserved_right = whole<int>(reserved[2], "reserved");
        monitor.reserved_bottom = whole<int>(reserved[3], "reserved");
      }
      monitor.focused = flag(entry, "focused", false);
      monitor.disabled = flag(entry, "disabled", false);
      monitors.push_back(std::move(monitor));
    }
  } catch (const std::exception& error) {
    return std::unexpected(std::string("Hyprland's list of monitors is not what was expected: ") + error.what());
  }
  return monitors;
}

std::expected<void, std::string> dispatch_outcome(std::string_view reply) {
  std::string_view words = reply;
  while (!words.empty() && std::isspace(static_cast<unsigned char>(words.back()))) words.remove_suffix(1);
  if (words == "ok") return {};
  return std::unexpected("Hyprland refused the dispatch: " +
                         (words.empty() ? std::string("no reason given") : std::string(words.substr(0, 200))));
}

std::expected<std::string, std::string> socket_from_environment(
    const Environment& environment, const std::function<bool(const std::string& path)>& exists) {
  const std::optional<std::string> signature = environment("HYPRLAND_INSTANCE_SIGNATURE");
  if (!signature || signature->empty()) {
    return std::unexpected(std::string("HYPRLAND_INSTANCE_SIGNATURE is not set: this is not a Hyprland session"));
  }
  // The signature names a folder: one plain name, never a way elsewhere.
  if (*signature == "." || *signature == ".." || signature->find('/') != std::string::npos ||
      signature->find('\0') != std::string::npos) {
    return std::unexpected("HYPRLAND_INSTANCE_SIGNATURE is no folder name: \"" + *signature + "\"");
  }
  std::vector<std::string> candidates;
  if (auto runtime = environment("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    candidates.push_back(*runtime + "/hypr/" + *signature + "/.socket.sock");
  }
  candidates.push_back("/tmp/hypr/" + *signature + "/.socket.sock");  // Hyprland before 0.40
  for (const std::string& path : candidates) {
    if (exists(path)) return path;
  }
  return candidates.front();  // connecting says why it is not there
}

Client::Client(std::string socket_path, std::chrono::milliseconds timeout)
    : socket_path_(std::move(socket_path)), timeout_(timeout) {}

std::expected<std::string, std::string> Client::request(std::string_view command) {
  const auto deadline = Clock::now() + timeout_;
  auto fd = open_socket(socket_path_, deadline, timeout_);
  if (!fd) return std::unexpected(fd.error());
  const Connection connection(*fd);
  std::string_view rest = command;
  while (!rest.empty()) {
    const ssize_t sent = ::send(connection.fd(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      rest.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto ready = wait_for(connection.fd(), POLLOUT, deadline);
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) return std::unexpected(timed_out(timeout_, "take the request"));
      continue;
    }
    return std::unexpected(system_error("sending to Hyprland"));
  }
  // The answer ends where Hyprland closes the connection.
  std::string answer;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::recv(connection.fd(), buffer, sizeof buffer, 0);
    if (n > 0) {
      answer.append(buffer, static_cast<std::size_t>(n));
      if (answer.size() > kMaxReply) return std::unexpected(std::string("Hyprland's answer is too long: garbled"));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      auto ready = wait_for(connection.fd(), POLLIN, deadline);
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) return std::unexpected(timed_out(timeout_, "answer"));
      continue;
    }
    return std::unexpected(system_error("reading from Hyprland"));
  }
  if (answer.empty()) return std::unexpected(std::string("Hyprland closed the connection without answering"));
  return answer;
}

std::expected<std::optional<Window>, std::string> Client::active_window() {
  auto reply = request("j/activewindow");
  if (!reply) return std::unexpected(reply.error());
  return active_window_in_reply(*reply);
}

std::expected<std::vector<Window>, std::string> Client::windows() {
  auto reply = request("j/clients");
  if (!reply) return std::unexpected(reply.error());
  return windows_in_reply(*reply);
}

std::expected<std::vector<Monitor>, std::string> Client::monitors() {
  auto reply = request("j/monitors");
  if (!reply) return std::unexpected(reply.error());
  return monitors_in_reply(*reply);
}

std::expected<void, std::string> Client::focus_window(std::uint64_t address) {
  if (address == 0) return std::unexpected(std::string("no window has the address 0x0"));
  auto reply = request("dispatch focuswindow address:" + address_text(address));
  if (!reply) return std::unexpected(reply.error());
  return dispatch_outcome(*reply);
}

}  // namespace velto::hyprland
