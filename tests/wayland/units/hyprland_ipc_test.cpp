// Hyprland's request socket: reading replies written in the shape its IPC
// documents (tests/wayland/fixtures/hyprland/: two monitors, one at a
// fractional scale and one turned, a disabled one, XWayland and native
// windows), and the client and the window system against a fake Hyprland on
// a Unix socket that answers each connection's request from a table, or
// never answers, or hangs up, or answers garbage.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "platform/linux/hyprland/ipc.hpp"
#include "platform/linux/hyprland/window_system.hpp"

namespace velto::hyprland {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the file byte for byte: istreambuf_iterator skips no whitespace, unlike istream_iterator.
// A file that is missing fails the test through EXPECT_TRUE but does not stop it; the caller then
// gets an empty string.
std::string fixture(const std::string& name) {
  std::ifstream in(fs::path(VELTO_SOURCE_DIR) / "tests/wayland/fixtures/hyprland" / name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --- the replies ---------------------------------------------------------------

TEST(HyprlandReplies, ReadsTheActiveWindowAndItsPlace) {
  // An empty `expected` still means a reply that was read successfully: active_window_in_reply has
  // an outer result for errors and an inner optional for "no window has the focus".
  struct Case {
    const char* name;
    std::string reply;
    std::optional<Window> expected;
  };
  // The Window values are positional, so reordering the fields of that struct silently changes
  // what these rows say.
  const Case cases[] = {
      {"native, on the second monitor", fixture("activewindow_native.json"),
       Window{0x5a3c1e0b7f20, "org.gnome.TextEditor", "Untitled Document 1 - Text Editor", 41873, false, true, false, 1,
              Rect{1558, 52, 1044, 801}}},
      {"XWayland", fixture("activewindow_xwayland.json"),
       Window{0x5a3c1e2d0a90, "XTerm", "xterm", 42210, true, true, false, 0, Rect{410, 292, 730, 466}}},
      // An empty workspace has the focus.
      {"no active window", "{}", std::nullopt},
      {"no active window, as printed", "{}\n", std::nullopt},
  };
  for (const Case& c : cases) {
    auto window = active_window_in_reply(c.reply);
    // ASSERT, not EXPECT: the next line dereferences the result, which must not happen while it
    // holds an error. The message, with its call to error(), is evaluated only on failure.
    ASSERT_TRUE(window) << c.name << ": " << window.error();
    EXPECT_EQ(*window, c.expected) << c.name;
  }
}

TEST(HyprlandReplies, RefusesWhatIsNoWindow) {
  // An object with other fields but no address is refused, while the bare "{}" of the test above
  // is a valid "no window". The last size, 99999999999, does not fit a 32-bit integer (at most
  // 2147483647) and has to be an error, not a wrapped number.
  const std::pair<const char*, const char*> cases[] = {
      {"not JSON", "unknown request"},
      {"cut short", R"({"address": "0x5a3c", "at": [1, )"},
      {"a list", "[]"},
      {"no address", R"({"at": [0, 0], "size": [10, 10], "class": "a"})"},
      {"an address that is no number", R"({"address": "0x12;exec", "at": [0, 0], "size": [1, 1]})"},
      {"an address without 0x", R"({"address": "5a3c1e0b7f20", "at": [0, 0], "size": [1, 1]})"},
      {"no place", R"({"address": "0x5a3c", "size": [10, 10]})"},
      {"a place of three numbers", R"({"address": "0x5a3c", "at": [0, 0, 0], "size": [10, 10]})"},
      {"a place of strings", R"({"address": "0x5a3c", "at": ["0", 0], "size": [10, 10]})"},
      {"a size beyond any screen", R"({"address": "0x5a3c", "at": [0, 0], "size": [10, 99999999999]})"},
  };
  for (const auto& [name, reply] : cases) {
    auto window = active_window_in_reply(reply);
    ASSERT_FALSE(window) << name;
    // The words must name which reply was bad, since the client passes the same text on to its
    // caller.
    EXPECT_NE(window.error().find("Hyprland's active window"), std::string::npos) << name << ": " << window.error();
  }
}

// The parser drops nothing: firefox comes twice, and the unmapped window and the one with an empty
// class stay in. Leaving those out is the job of open_app_ids, tested further down.
TEST(HyprlandReplies, ListsEveryWindowInTheRepliesOrder) {
  auto windows = windows_in_reply(fixture("clients.json"));
  ASSERT_TRUE(windows) << windows.error();
  std::vector<std::string> classes;
  for (const Window& window : *windows) classes.push_back(window.app_class);
  EXPECT_EQ(classes,
            (std::vector<std::string>{"firefox", "XTerm", "org.gnome.TextEditor", "firefox", "org.kde.konsole", ""}));
  // The indexes follow the class list above: 1 is XTerm, 4 is org.kde.konsole, 3 is the second
  // firefox window.
  EXPECT_TRUE(windows->at(1).xwayland);
  EXPECT_FALSE(windows->at(4).mapped);
  EXPECT_EQ(windows->at(3).rect, (Rect{1558, 862, 1044, 1046}));

  // For the list, "{}" is an error, though it is a valid answer for the active window. One bad
  // entry refuses the whole list; it is not skipped.
  EXPECT_FALSE(windows_in_reply("{}"));
  EXPECT_FALSE(windows_in_reply(R"([{"address": "0x1", "at": [0, 0]}])"));  // no size
  EXPECT_FALSE(windows_in_reply("[1, 2]"));
}

// Logical places: the mode's pixels at the monitor's scale, turned by its
// transform, without what the bars reserve.
TEST(HyprlandMonitors, ReadsLogicalPlacesReservationsAndWhetherEnabled) {
  auto monitors = monitors_in_reply(fixture("monitors.json"));
  ASSERT_TRUE(monitors) << monitors.error();
  // The place uses the exact scale but the scale field keeps the printed one: 2560 / 1.67 would
  // give about 1533, while 2560 / (5/3) gives 1536, which is also where HDMI-A-1 begins. The four
  // numbers after the rect are the reserved edges, with top second and bottom fourth. The disabled
  // monitor is kept here, marked by the last flag.
  const std::vector<Monitor> expected{
      // 2560x1440 at 5/3, printed 1.67: 1536x864; a bar of 42 on top.
      {0, "DP-1", Rect{0, 0, 1536, 864}, 0, 42, 0, 0, 1.67, false, false},
      // Turned a quarter: 1080 wide; a bar of 36 at the bottom.
      {1, "HDMI-A-1", Rect{1536, 0, 1080, 1920}, 0, 0, 0, 36, 1.0, true, false},
      {2, "eDP-1", Rect{-1504, 0, 1504, 1003}, 0, 0, 0, 0, 1.5, false, true},
  };
  EXPECT_EQ(*monitors, expected);

  // Each of these has one flaw in an otherwise plausible entry, and that one entry must make the
  // whole reply fail.
  const std::pair<const char*, const char*> broken[] = {
      {"not a list", R"({"id": 0})"},
      {"no name", R"([{"id": 0, "width": 10, "height": 10, "x": 0, "y": 0}])"},
      {"no size", R"([{"id": 0, "name": "A", "x": 0, "y": 0}])"},
      {"reserved of three",
       R"([{"id": 0, "name": "A", "width": 9, "height": 9, "x": 0, "y": 0, "reserved": [0, 0, 0]}])"},
      {"a fractional place", R"([{"id": 0, "name": "A", "width": 9, "height": 9, "x": 0.5, "y": 0}])"},
  };
  for (const auto& [name, reply] : broken) EXPECT_FALSE(monitors_in_reply(reply)) << name;
}

TEST(HyprlandMonitors, TheScaleMeantIsTheOneThatDividesTheModeExactly) {
  struct Case {
    const char* name;
    int width, height;
    double scale;
    int transform;
    int logical_width, logical_height;
  };
  // Scales are taken as whole 120ths. 1.67 * 120 = 200.4, near 200, and 2560 * 120 / 200 = 1536
  // exactly. 1.33 * 120 = 159.6, near 160, so 2880x1920 becomes 2160x1440, and transform 3 swaps
  // the sides to 1440x2160. Without an exact division the printed scale is used: 1366 / 1.3 =
  // 1050.8, rounded to 1051. A scale of zero leaves the mode as it is, where dividing would be
  // meaningless.
  const Case cases[] = {
      {"whole scale", 3840, 2160, 2.0, 0, 1920, 1080},
      {"5/3 printed to two decimals", 2560, 1440, 1.67, 0, 1536, 864},
      {"5/3 printed in full", 2560, 1440, 1.6666666666666667, 0, 1536, 864},
      {"1.25", 2560, 1440, 1.25, 0, 2048, 1152},
      {"4/3 printed 1.33, turned", 2880, 1920, 1.33, 3, 1440, 2160},
      // No whole 1/120th near 1.3 divides 1366x768: the printed scale, rounded.
      {"no exact division", 1366, 768, 1.30, 0, 1051, 591},
      {"a scale of zero is no scale", 1920, 1080, 0.0, 0, 1920, 1080},
  };
  for (const Case& c : cases) {
    const Rect size = logical_size(c.width, c.height, c.scale, c.transform);
    EXPECT_EQ(size.width, c.logical_width) << c.name;
    EXPECT_EQ(size.height, c.logical_height) << c.name;
  }
}

TEST(HyprlandAddresses, OnlyHexAfter0xIsAnAddress) {
  // The address ends up inside the text of a dispatch request, so the whole string has to be hex
  // digits after 0x; a valid beginning is not enough. Sixteen f's are the largest 64-bit value and
  // are accepted; one more digit must be refused, not wrapped.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"0x5a3c1e0b7f20", 0x5a3c1e0b7f20},
      {"0xABCDEF", 0xabcdef},
      {"0xffffffffffffffff", 0xffffffffffffffff},
      {"0x0", std::nullopt},                   // no window
      {"0x", std::nullopt},                    // no digits
      {"5a3c1e0b7f20", std::nullopt},          // no 0x
      {"0x5a3c 1", std::nullopt},              // a space would start another argument
      {"0x5a3c;dispatch exit", std::nullopt},  // a request of its own
      {"0x1ffffffffffffffff", std::nullopt},   // more than 64 bits
      {"0x-1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(address_from_text(text), expected) << text;
  // Writing an address gives the text that reading accepts, so an id handed out by the window
  // system can come back to it unchanged.
  EXPECT_EQ(address_text(0x5a3c1e0b7f20), "0x5a3c1e0b7f20");
}

TEST(HyprlandDispatch, OnlyOkIsSuccess) {
  EXPECT_TRUE(dispatch_outcome("ok"));
  // A trailing newline is tolerated, but the rest must be exactly "ok": "okay" below fails, so a
  // comparison of the beginning alone would not do.
  EXPECT_TRUE(dispatch_outcome("ok\n"));
  auto refused = dispatch_outcome("No such window found");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Hyprland refused the dispatch: No such window found");
  EXPECT_FALSE(dispatch_outcome(""));
  EXPECT_FALSE(dispatch_outcome("okay"));
}

TEST(HyprlandSocket, FoundFromTheInstanceSignature) {
  struct Case {
    const char* name;
    // Stands in for the process environment, so the test neither reads nor changes the real one.
    std::map<std::string, std::string> environment;
    std::vector<std::string> existing;
    std::string socket;  // empty: none, the error holds `error`
    std::string error;
  };
  const std::string sig = "3c9f0c1a_1716300000_1234567890";
  // The runtime folder wins when both sockets exist, and /tmp is the fallback. The signature
  // becomes one folder name in the path, so a slash or ".." in it would lead out of the hypr
  // folder and is refused before a path is built. An empty signature counts as none.
  const Case cases[] = {
      {"in the runtime folder",
       {{"HYPRLAND_INSTANCE_SIGNATURE", sig}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
       {"/run/user/1000/hypr/" + sig + "/.socket.sock", "/tmp/hypr/" + sig + "/.socket.sock"},
       "/run/user/1000/hypr/" + sig + "/.socket.sock",
       ""},
      {"an older Hyprland's, in /tmp",
       {{"HYPRLAND_INSTANCE_SIGNATURE", sig}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
       {"/tmp/hypr/" + sig + "/.socket.sock"},
       "/tmp/hypr/" + sig + "/.socket.sock",
       ""},
      {"neither there: the runtime folder's, to say why",
       {{"HYPRLAND_INSTANCE_SIGNATURE", sig}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
       {},
       "/run/user/1000/hypr/" + sig + "/.socket.sock",
       ""},
      {"no runtime folder", {{"HYPRLAND_INSTANCE_SIGNATURE", sig}}, {}, "/tmp/hypr/" + sig + "/.socket.sock", ""},
      {"no signature", {{"XDG_RUNTIME_DIR", "/run/user/1000"}}, {}, "", "this is not a Hyprland session"},
      {"an empty signature", {{"HYPRLAND_INSTANCE_SIGNATURE", ""}}, {}, "", "this is not a Hyprland session"},
      {"a signature leading elsewhere",
       {{"HYPRLAND_INSTANCE_SIGNATURE", "../../home/u/.ssh"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
       {},
       "",
       "is no folder name"},
      {"a signature of dots", {{"HYPRLAND_INSTANCE_SIGNATURE", ".."}}, {}, "", "is no folder name"},
  };
  for (const Case& c : cases) {
    // A variable that is missing gives nullopt, one set to nothing gives an empty string; the
    // cases need both, as the two reach the code under test differently.
    const auto environment = [&](std::string_view name) -> std::optional<std::string> {
      auto found = c.environment.find(std::string(name));
      if (found == c.environment.end()) return std::nullopt;
      return found->second;
    };
    // Existence is looked up in the case's list, never on disk, so a real Hyprland session on the
    // machine cannot change the outcome.
    const auto exists = [&](const std::string& path) {
      return std::ranges::find(c.existing, path) != c.existing.end();
    };
    auto socket = socket_from_environment(environment, exists);
    if (c.socket.empty()) {
      ASSERT_FALSE(socket) << c.name << ": " << *socket;
      EXPECT_NE(socket.error().find(c.error), std::string::npos) << c.name << ": " << socket.error();
    } else {
      ASSERT_TRUE(socket) << c.name << ": " << socket.error();
      EXPECT_EQ(*socket, c.socket) << c.name;
    }
  }
}

// --- the conversation --------------------------------------------------------

// Hyprland on a Unix socket in a temporary folder: on each connection it
// reads one request and answers it from its table (a reply, then it hangs
// up), or keeps silent, or hangs up without a word; a request missing from
// the table is answered "unknown request", as Hyprland does.
class FakeHyprland {
 public:
  // What happens once a request has been read; each kind ends with the connection closed by the
  // server's loop.
  enum class Then { answer, never_answer, hang_up };
  // An aggregate, so {"ok"} alone means: send this reply, then hang up.
  struct Answer {
    std::string reply;
    Then then = Then::answer;
  };

  // The socket is bound and listening before the constructor returns, so a client may connect at
  // once; the connection waits in the backlog until the thread accepts it.
  FakeHyprland() {
    // The process id keeps test processes running side by side apart, the counter keeps apart the
    // fakes within one process.
    dir_ = fs::temp_directory_path() /
           ("velto-hyprland-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(dir_);
    path_ = (dir_ / ".socket.sock").string();
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the address was zeroed, so the path stays
    // terminated.
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    EXPECT_EQ(::listen(listener_, 8), 0);
    // The stop pipe has to exist before the thread starts, because every wait of the thread polls
    // it.
    EXPECT_EQ(::pipe(stop_), 0);
    thread_ = std::thread([this] { serve(); });
  }
  // One byte in the stop pipe ends the thread. It is never read back, so the pipe stays readable
  // and a thread waiting on a silent connection falls out of that wait and then out of the accept
  // loop as well.
  ~FakeHyprland() {
    (void)!::write(stop_[1], "x", 1);
    // Joined before the descriptors are closed: the thread may still be polling them, and a closed
    // number could be reused for something else.
    thread_.join();
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
    fs::remove_all(dir_);
  }
  const std::string& path() const { return path_; }
  // Replaces an earlier answer to the same request. It may be called while the server runs, and
  // tests do so to change what Hyprland says between two calls.
  void answer(const std::string& request, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[request] = std::move(answer);
  }
  // Every request read, one per connection, in order.
  std::vector<std::string> requests() {
    // Returns a copy made under the lock, so the caller can compare it while the server thread
    // goes on recording.
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Waits without a time limit for fd or the stop pipe, and returns false when stopping, even if
  // fd is ready too. A peer that hangs up also ends the wait.
  bool wait_readable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    ::poll(fds, 2, -1);
    return (fds[1].revents & POLLIN) == 0;
  }
  // Handles one connection at a time on one thread, so a connection left unanswered holds up the
  // following ones until its client hangs up.
  void serve() {
    while (wait_readable(listener_)) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      char buffer[4096];
      // One recv is taken as the whole request, which holds for the short lines sent here. A
      // client that hangs up without sending gives 0 and a stop gives -1; neither is recorded or
      // answered.
      const ssize_t n = wait_readable(connection) ? ::recv(connection, buffer, sizeof buffer, 0) : -1;
      if (n > 0) {
        const std::string request(buffer, static_cast<std::size_t>(n));
        // The default reply stays in place when the lookup below finds nothing.
        Answer answer{"unknown request"};
        {
          // The lock covers only the lookup and the record. Held during the wait or the send, it
          // would block answer() and requests() for as long as the client is kept waiting.
          std::lock_guard lock(mutex_);
          // Recorded before the reply goes out, so a test whose call has returned with an answer
          // is sure to find that request in requests().
          requests_.push_back(request);
          if (auto found = answers_.find(request); found != answers_.end()) answer = found->second;
        }
        // Hang_up matches neither branch and goes straight to the close, so the client sees the
        // end of the stream without a byte.
        if (answer.then == Then::never_answer) {
          (void)wait_readable(connection);  // until the client gives up and hangs up
        } else if (answer.then == Then::answer) {
          (void)!::send(connection, answer.reply.data(), answer.reply.size(), MSG_NOSIGNAL);
        }
      }
      ::close(connection);
    }
  }

  // Not guarded by the mutex: it is touched only by constructors, which these tests run on one
  // thread.
  static inline int counter_ = 0;
  fs::path dir_;
  std::string path_;
  int listener_ = -1;
  // The read end, polled by the server thread, then the write end, used by the destructor.
  int stop_[2] = {-1, -1};
  // Guards answers_ and requests_, which the test and the server thread share. The other members
  // used by the thread are set before it starts.
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

TEST(HyprlandClient, OneRequestPerConnectionAnsweredUntilHyprlandHangsUp) {
  FakeHyprland hyprland;
  hyprland.answer("j/activewindow", {fixture("activewindow_native.json")});
  hyprland.answer("j/clients", {fixture("clients.json")});
  hyprland.answer("j/monitors", {fixture("monitors.json")});
  hyprland.answer("dispatch focuswindow address:0x5a3c1e2d0a90", {"ok"});
  Client client(hyprland.path(), 2s);
  auto active = client.active_window();
  ASSERT_TRUE(active) << active.error();
  // The first dereference passes the error layer, the second, in the arrow, the optional window.
  EXPECT_EQ((*active)->address, 0x5a3c1e0b7f20u);
  auto windows = client.windows();
  ASSERT_TRUE(windows) << windows.error();
  EXPECT_EQ(windows->size(), 6u);
  auto monitors = client.monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  EXPECT_EQ(monitors->size(), 3u);
  auto focused = client.focus_window(0x5a3c1e2d0a90);
  EXPECT_TRUE(focused) << focused.error();
  // The calls are made one after the other, so the order is fixed. The window to focus is named by
  // its address in hex with 0x.
  EXPECT_EQ(hyprland.requests(), (std::vector<std::string>{"j/activewindow", "j/clients", "j/monitors",
                                                           "dispatch focuswindow address:0x5a3c1e2d0a90"}));
  // This address is not in the table, so the fake says "unknown request"; anything but "ok"
  // becomes a refusal that carries those words.
  auto refused = client.focus_window(0x1234);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Hyprland refused the dispatch: unknown request");
}

TEST(HyprlandClient, ReportsEachBrokenAnswer) {
  struct Case {
    const char* name;
    FakeHyprland::Answer answer;
    std::string error;
  };
  // Silence, an empty answer and an unreadable answer must stay distinguishable in the error text.
  const Case cases[] = {
      {"never answers", {"", FakeHyprland::Then::never_answer}, "Hyprland did not answer within 300 ms"},
      {"hangs up without a word",
       {"", FakeHyprland::Then::hang_up},
       "Hyprland closed the connection without answering"},
      {"garbled", {"\x01\x02{\"address"}, "Hyprland's active window is not JSON"},
      {"the text form, not JSON",
       {"Window 5a3c1e0b7f20 -> xterm:\n\tmapped: 1\n"},
       "Hyprland's active window is not JSON"},
  };
  for (const Case& c : cases) {
    FakeHyprland hyprland;
    hyprland.answer("j/activewindow", c.answer);
    // Only the silent case waits out its limit, so it gets a short one. The others get 5 seconds,
    // so that a busy machine does not turn the expected error into a timeout.
    Client client(hyprland.path(), c.answer.then == FakeHyprland::Then::never_answer ? 300ms : 5000ms);
    auto active = client.active_window();
    ASSERT_FALSE(active) << c.name;
    EXPECT_NE(active.error().find(c.error), std::string::npos) << c.name << ": " << active.error();
  }
}

TEST(HyprlandClient, SaysWhyItCannotConnect) {
  const fs::path dir = fs::temp_directory_path() / ("velto-hyprland-refused-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string dead = (dir / "dead.sock").string();  // a Hyprland that is gone
  {
    // Bind creates the socket file and closing the descriptor does not remove it. With nobody
    // listening behind the file, a connection is refused, which is a different error from a
    // missing file.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, dead.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  // The last path has 205 characters, more than the 108 bytes Linux gives sun_path, so it must be
  // refused instead of cut to some other path.
  const std::pair<std::string, std::string> cases[] = {
      {(dir / "missing.sock").string(), "No such file or directory"},
      {dead, "Connection refused"},
      {"", "no Hyprland socket given"},
      {"/tmp/" + std::string(200, 'x'), "the Hyprland socket path is too long"},
  };
  for (const auto& [path, words] : cases) {
    // Making a Client reports no failure; a path that cannot work shows up as the error of the
    // first request.
    Client client(path, 200ms);
    auto reply = client.request("j/monitors");
    ASSERT_FALSE(reply) << path;
    EXPECT_NE(reply.error().find(words), std::string::npos) << reply.error();
  }
  fs::remove_all(dir);
}

// --- the window system -----------------------------------------------------------

// What a frontmost_app answer names: "id class", or "none".
std::string named(const std::optional<AppIdentity>& app) { return app ? app->id + " " + app->name : "none"; }
// Gives the error text in place of a point, so a failed lookup shows its reason in the comparison.
std::string at(const std::expected<velto::Point, std::string>& point) {
  return point ? std::to_string(int(point->x)) + "," + std::to_string(int(point->y)) : point.error();
}

TEST(HyprlandWindowSystem, TellsTheWindowInFrontWhereItIsAndTheMonitors) {
  FakeHyprland hyprland;
  hyprland.answer("j/activewindow", {fixture("activewindow_native.json")});
  hyprland.answer("j/clients", {fixture("clients.json")});
  hyprland.answer("j/monitors", {fixture("monitors.json")});
  WindowSystem windows({.socket = hyprland.path(), .ipc_timeout = 2s});
  ASSERT_TRUE(windows.connected());

  EXPECT_EQ(named(windows.frontmost_app()), "0x5a3c1e0b7f20 org.gnome.TextEditor");
  const auto place = windows.frontmost_window();
  ASSERT_TRUE(place);
  EXPECT_EQ(place->id, "0x5a3c1e0b7f20");
  EXPECT_EQ(place->frame, (velto::Rect{1558, 52, 1044, 801}));
  EXPECT_EQ(place->pid, 41873);
  EXPECT_FALSE(place->x11);
  // Each class once, the unmapped and the nameless left out.
  EXPECT_EQ(windows.open_app_ids(), (std::vector<std::string>{"firefox", "XTerm", "org.gnome.TextEditor"}));

  // The enabled monitors, the one at the origin first, without the bars.
  const auto screens = windows.screens();
  // The fixture lists three monitors; the disabled eDP-1 is left out here, not in the parser.
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0].frame, (velto::Rect{0, 0, 1536, 864}));
  // The bar of 42 moves the top down and shortens the height: 864 - 42 = 822. On the second
  // monitor the 36 at the bottom only shorten it: 1920 - 36 = 1884.
  EXPECT_EQ(screens[0].visible_frame, (velto::Rect{0, 42, 1536, 822}));
  EXPECT_EQ(screens[1].frame, (velto::Rect{1536, 0, 1080, 1920}));
  EXPECT_EQ(screens[1].visible_frame, (velto::Rect{1536, 0, 1080, 1884}));
  // The pointer's stand-in: the bottom centre of the monitor the window is on.
  EXPECT_FALSE(windows.pointer_is_known());
  // The window is on the second monitor: x is 1536 + 1080 / 2 = 2076, and y is the last row above
  // the bar, 1884 - 1 = 1883.
  EXPECT_EQ(at(windows.mouse_location()), "2076,1883");

  // XWayland: the window says so (its accessibility answers are global).
  hyprland.answer("j/activewindow", {fixture("activewindow_xwayland.json")});
  // The changed answer shows at once, so the window in front is asked for on each call and not
  // remembered. Value_or keeps a missing place from being dereferenced.
  EXPECT_TRUE(windows.frontmost_window().value_or(WindowPlace{}).x11);
  // This window is on the first monitor: 1536 / 2 = 768, and 42 + 822 - 1 = 863.
  EXPECT_EQ(at(windows.mouse_location()), "768,863");

  // No window has the focus: nothing in front; the stand-in on the first monitor.
  hyprland.answer("j/activewindow", {"{}"});
  EXPECT_EQ(named(windows.frontmost_app()), "none");
  EXPECT_FALSE(windows.frontmost_window());
  EXPECT_EQ(at(windows.mouse_location()), "768,863");
}

TEST(HyprlandWindowSystem, ThisProgramsOwnWindowsAreNeverTheApplicationInFront) {
  FakeHyprland hyprland;
  // Put together at run time because it has to carry the pid of the running test process.
  const std::string own =
      "{\"address\": \"0x77\", \"at\": [0, 0], \"size\": [440, 60], \"class\": "
      "\"com.tryvelto.velto\", \"pid\": " +
      std::to_string(::getpid()) + "}";
  hyprland.answer("j/monitors", {fixture("monitors.json")});
  hyprland.answer("j/activewindow", {own});
  hyprland.answer("j/clients", {"[" + own + "]"});
  WindowSystem windows({.socket = hyprland.path(), .ipc_timeout = 2s});
  EXPECT_EQ(named(windows.frontmost_app()), "none");
  EXPECT_TRUE(windows.frontmost_window());  // its place is still told, for the parts that need it
  EXPECT_TRUE(windows.open_app_ids().empty());
}

TEST(HyprlandWindowSystem, FocusesByAddressOnlyAndWaitsUntilTheWindowIsActive) {
  FakeHyprland hyprland;
  hyprland.answer("j/monitors", {fixture("monitors.json")});
  hyprland.answer("j/activewindow", {fixture("activewindow_xwayland.json")});
  hyprland.answer("dispatch focuswindow address:0x5a3c1e2d0a90", {"ok"});
  WindowSystem windows({.socket = hyprland.path(), .ipc_timeout = 2s, .activation_bound = 300ms});

  // Ids that are no address never reach Hyprland.
  for (const char* id : {"12345", "0x5a3c 1", "0x5a3c;dispatch exit", "firefox", ""}) {
    windows.activate_app({id, "x"});
  }
  // The one request there is comes from constructing the window system, which asks for the
  // monitors.
  EXPECT_EQ(hyprland.requests(), std::vector<std::string>{"j/monitors"});

  windows.activate_app({"0x5a3c1e2d0a90", "XTerm"});
  auto requests = hyprland.requests();
  // The monitors from the construction, the dispatch, and a single question whether the window is
  // active.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1], "dispatch focuswindow address:0x5a3c1e2d0a90");
  EXPECT_EQ(requests[2], "j/activewindow");  // it is in front: no more asking

  // A window that does not come to the front is asked after until the bound.
  hyprland.answer("dispatch focuswindow address:0x5a3c1e0a1b40", {"ok"});
  // The fake goes on naming the XTerm window as active, so this firefox window never comes to the
  // front and the wait runs to its bound of 300 ms. The steady clock is not moved by changes to
  // the system time.
  const auto started = std::chrono::steady_clock::now();
  windows.activate_app({"0x5a3c1e0a1b40", "firefox"});
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  // Three requests from before, the new dispatch and one question make five; more than five proves
  // that the question was repeated.
  EXPECT_GT(hyprland.requests().size(), 5u);
}

TEST(HyprlandWindowSystem, WithoutAnAnsweringSocketNothingIsKnownAndNothingHangs) {
  struct Case {
    const char* name;
    FakeHyprland::Answer monitors;
  };
  // One case fails by running out of time, the other by an answer that cannot be read; both must
  // leave the window system unconnected but usable.
  const Case cases[] = {
      {"the socket never answers", {"", FakeHyprland::Then::never_answer}},
      {"garbled monitors", {"[{\"id\": 0, \"name\""}},
  };
  for (const Case& c : cases) {
    FakeHyprland hyprland;
    hyprland.answer("j/monitors", c.monitors);
    hyprland.answer("j/activewindow", {"{\"address\": \"0x5a3c\""});  // garbled too
    // The limit applies to each request, so the silent case costs a short wait and does not hang.
    WindowSystem windows({.socket = hyprland.path(), .ipc_timeout = 200ms});
    EXPECT_FALSE(windows.connected()) << c.name;
    EXPECT_EQ(named(windows.frontmost_app()), "none") << c.name;
    EXPECT_FALSE(windows.frontmost_window()) << c.name;
    EXPECT_TRUE(windows.screens().empty()) << c.name;
    EXPECT_FALSE(windows.mouse_location()) << c.name;
  }
  // No file is expected at this path, so connecting fails at once and the calls below have no
  // server to wait for.
  WindowSystem unreachable(
      {.socket = (fs::temp_directory_path() / "velto-no-hyprland.sock").string(), .ipc_timeout = 200ms});
  EXPECT_FALSE(unreachable.connected());
  EXPECT_TRUE(unreachable.open_app_ids().empty());
  unreachable.activate_app({"0x5a3c", "x"});  // nothing to ask: returns
}

}  // namespace
}  // namespace velto::hyprland
