// The sway IPC client: reading recorded layout trees and output lists (taken
// from a headless sway, trimmed), and the client's conversation with a fake
// compositor on a Unix socket that replays answers, garbles them, cuts them
// short or never answers.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/linux/sway/ipc.hpp"

namespace velto::sway {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string fixture(const std::string& name) {
  std::ifstream in(fs::path(VELTO_SOURCE_DIR) / "tests/wayland/fixtures" / name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --- the layout tree ---------------------------------------------------------

struct FocusCase {
  const char* name;
  const char* fixture;
  std::optional<Window> expected;
};

TEST(SwayTree, FindsTheFocusedViewAndItsContentOnTheLayout) {
  const FocusCase cases[] = {
      // A floating dialog over a tiled window: the floating one has the focus;
      // its title bar (25 px) and border (2 px) are not content.
      {"floating over tiled", "tree_floating_focused.json",
       Window{8, "zenity", false, "Find", 0, Rect{302, 225, 200, 120}}},
      // On the second output (x 1280), two splits deep.
      {"nested on the second output", "tree_nested_focused.json",
       Window{12, "term-c", false, "term c", 0, Rect{1794, 409, 508, 357}}},
      // A split container has the focus: the view it focused last.
      {"container focused", "tree_container_focused.json",
       Window{12, "term-c", false, "term c", 0, Rect{1794, 409, 508, 357}}},
      // An Xwayland view: no app_id, its X11 class instead.
      {"X11 view", "tree_x11_focused.json", Window{12, "XTerm", true, "term c", 0, Rect{1794, 409, 508, 357}}},
      {"empty workspace focused", "tree_empty_workspace_focused.json", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = focused_window_in_tree(fixture(c.fixture));
    ASSERT_TRUE(found) << c.name << ": " << found.error();
    ASSERT_EQ(found->has_value(), c.expected.has_value()) << c.name;
    if (!c.expected) continue;
    Window expected = *c.expected;
    expected.pid = (*found)->pid;  // recorded from live processes: only checked to be there
    EXPECT_GT((*found)->pid, 0) << c.name;
    EXPECT_EQ(**found, expected) << c.name << ": got " << (*found)->app_id << " " << (*found)->rect.x << ","
                                 << (*found)->rect.y << " " << (*found)->rect.width << "x" << (*found)->rect.height;
  }
}

TEST(SwayTree, ListsEveryViewInTheTreesOrder) {
  struct Case {
    const char* fixture;
    std::vector<std::string> app_ids;
  };
  const Case cases[] = {
      {"tree_floating_focused.json", {"editor-left", "zenity"}},                          // tiled, then floating
      {"tree_x11_focused.json", {"editor-left", "zenity", "term-a", "term-b", "XTerm"}},  // the X11 class
      {"tree_empty_workspace_focused.json", {"editor-left", "zenity"}},                   // on another workspace
  };
  for (const Case& c : cases) {
    auto windows = windows_in_tree(fixture(c.fixture));
    ASSERT_TRUE(windows) << c.fixture << ": " << windows.error();
    std::vector<std::string> ids;
    for (const Window& window : *windows) ids.push_back(window.app_id);
    EXPECT_EQ(ids, c.app_ids) << c.fixture;
  }
  EXPECT_FALSE(windows_in_tree(R"({"id": 1, "type": "root"})"));
  EXPECT_FALSE(windows_in_tree(R"({"id":1,"nodes":[{"id":"5","shell":"xdg_shell","rect":{}}]})"));
}
TEST(SwayTree, RefusesWhatIsNotALayoutTree) {
  const std::pair<const char*, const char*> cases[] = {
      {"not JSON", "<html>sway</html>"},
      {"cut short", R"({"id": 1, "type": "root", "nodes": [)"},
      {"a list", "[]"},
      {"no nodes", R"({"id": 1, "type": "root"})"},
      // A focused view whose rect is missing or not numbers.
      {"view without rect",
       R"({"id":1,"nodes":[{"id":5,"type":"con","focused":true,"shell":"xdg_shell","app_id":"a","nodes":[]}]})"},
      {"rect of strings",
       R"({"id":1,"nodes":[{"id":5,"focused":true,"shell":"xdg_shell","rect":{"x":"0","y":0,"width":1,"height":1}}]})"},
  };
  for (const auto& [name, text] : cases) {
    auto found = focused_window_in_tree(text);
    EXPECT_FALSE(found) << name;
    if (!found) {
      EXPECT_NE(found.error().find("sway's layout tree"), std::string::npos) << name << ": " << found.error();
    }
  }
}

TEST(SwayTree, AFocusHistoryThatLeadsNowhereIsNoFocusedView) {
  // The focused container names a child that is not there (a tree taken
  // while a window closed).
  const char* tree = R"({"id":1,"nodes":[{"id":4,"type":"workspace","focused":true,"focus":[99],"nodes":[
      {"id":7,"type":"con","shell":"xdg_shell","app_id":"a","rect":{"x":0,"y":0,"width":9,"height":9},"nodes":[]}]}]})";
  auto found = focused_window_in_tree(tree);
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(found->has_value());
}

TEST(SwayOutputs, ReadsNameRectScaleAndWhetherActive) {
  auto outputs = outputs_in_reply(fixture("outputs.json"));
  ASSERT_TRUE(outputs) << outputs.error();
  const std::vector<Output> expected{
      {"HEADLESS-1", Rect{0, 0, 1280, 800}, 1.0, true},
      {"HEADLESS-2", Rect{1280, 0, 1024, 768}, 2.0, true},
      {"HDMI-A-1", Rect{0, 0, 0, 0}, 1.0, false},  // disabled: no scale given
  };
  EXPECT_EQ(*outputs, expected);
  EXPECT_FALSE(outputs_in_reply(R"({"name":"x"})"));
  EXPECT_FALSE(outputs_in_reply(R"([{"rect":{"x":0,"y":0,"width":1,"height":1}}])"));  // no name
  EXPECT_FALSE(outputs_in_reply("not json"));
}

// Captured with a bar docked at the top of two outputs: each workspace's
// rect is its output without the bar's 46 pixels.
TEST(SwayWorkspaces, ReadsTheUsableAreaOfEachWorkspaceAndItsOutput) {
  auto workspaces = workspaces_in_reply(fixture("workspaces_with_bar.json"));
  ASSERT_TRUE(workspaces) << workspaces.error();
  const std::vector<Workspace> expected{
      {"1", "HEADLESS-1", Rect{0, 46, 1280, 674}, true, true},
      {"2", "HEADLESS-2", Rect{1280, 46, 1920, 1034}, true, false},
  };
  EXPECT_EQ(*workspaces, expected);
  EXPECT_FALSE(workspaces_in_reply(R"({"name":"1"})"));
  EXPECT_FALSE(workspaces_in_reply(R"([{"name":"1","rect":{"x":0,"y":0,"width":1,"height":1}}])"));  // no output
  EXPECT_FALSE(workspaces_in_reply(R"([{"name":"1","output":"A","rect":{"x":0.5,"y":0,"width":1,"height":1}}])"));
}

TEST(SwayCommands, EveryOutcomeMustSucceed) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"success", R"([{"success": true}])", nullptr},
      {"no such container", R"([{"success": false, "parse_error": false, "error": "No matching node."}])",
       "sway refused the command: No matching node."},
      {"parse error", R"([{"success": false, "parse_error": true, "error": "Unknown/invalid command 'x'"}])",
       "sway refused the command: Unknown/invalid command 'x'"},
      {"second of two fails", R"([{"success": true}, {"success": false}])",
       "sway refused the command: no reason given"},
      {"empty", "[]", "sway's answer to a command holds no outcome"},
      {"not a list", R"({"success": true})", "sway's answer to a command holds no outcome"},
  };
  for (const auto& [name, reply, error] : cases) {
    auto outcome = command_outcome(reply);
    if (error == nullptr) {
      EXPECT_TRUE(outcome) << name << ": " << outcome.error();
    } else {
      ASSERT_FALSE(outcome) << name;
      EXPECT_EQ(outcome.error(), error) << name;
    }
  }
}

// --- the conversation ----------------------------------------------------------

std::string frame(std::uint32_t type, const std::string& payload) {
  std::string out = "i3-ipc";
  for (std::uint32_t value : {static_cast<std::uint32_t>(payload.size()), type}) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
  }
  return out + payload;
}

// A compositor on a Unix socket in a temporary folder. For each request it
// reads, it takes the next step: send bytes and go on, send bytes and hang
// up, or never answer (until the client gives up and hangs up itself). It
// accepts a new connection whenever the last one ended.
class FakeSway {
 public:
  enum class Then { go_on, hang_up, never_answer };
  struct Step {
    std::string bytes;
    Then then = Then::go_on;
  };
  struct Request {
    std::string header;
    std::string payload;
  };

  explicit FakeSway(std::vector<Step> steps) : steps_(std::move(steps)) {
    dir_ = fs::temp_directory_path() /
           ("velto-sway-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(dir_);
    path_ = (dir_ / "ipc.sock").string();
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    EXPECT_EQ(::listen(listener_, 4), 0);
    EXPECT_EQ(::pipe(stop_), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeSway() {
    (void)!::write(stop_[1], "x", 1);
    thread_.join();
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
    fs::remove_all(dir_);
  }
  const std::string& path() const { return path_; }
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int connections() {
    std::lock_guard lock(mutex_);
    return connections_;
  }

 private:
  // Waits for fd or the stop pipe: false when stopping.
  bool wait_readable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    ::poll(fds, 2, -1);
    return (fds[1].revents & POLLIN) == 0;
  }
  bool read_exact(int fd, std::string& out, std::size_t size) {
    out.assign(size, '\0');
    std::size_t got = 0;
    while (got < size) {
      if (!wait_readable(fd)) return false;
      const ssize_t n = ::recv(fd, out.data() + got, size - got, 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }
  void serve() {
    std::size_t next = 0;
    while (wait_readable(listener_)) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      {
        std::lock_guard lock(mutex_);
        ++connections_;
      }
      for (;;) {
        Request request;
        if (!read_exact(connection, request.header, 14)) break;
        std::uint32_t length = 0;
        std::memcpy(&length, request.header.data() + 6, 4);  // this machine is little-endian, as sway's peers are
        if (!read_exact(connection, request.payload, length)) break;
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(request);
        }
        if (next >= steps_.size()) break;
        const Step step = steps_[next++];
        if (step.then == Then::never_answer) continue;  // the next read sees the client hang up
        (void)!::send(connection, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL);
        if (step.then == Then::hang_up) break;
      }
      ::close(connection);
    }
  }

  static inline int counter_ = 0;
  std::vector<Step> steps_;
  fs::path dir_;
  std::string path_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::mutex mutex_;
  std::vector<Request> requests_;
  int connections_ = 0;
  std::thread thread_;
};

constexpr std::uint32_t kRunCommand = 0, kGetOutputs = 3, kGetTree = 4;

TEST(SwayClient, AsksInI3IpcFramesAndReadsTheAnswers) {
  FakeSway sway({{frame(kGetTree, fixture("tree_floating_focused.json"))},
                 {frame(kGetOutputs, fixture("outputs.json"))},
                 {frame(kRunCommand, R"([{"success": true}])")}});
  auto client = Client::connect(sway.path(), 2s);
  ASSERT_TRUE(client) << client.error();
  auto focused = client->focused_window();
  ASSERT_TRUE(focused) << focused.error();
  ASSERT_TRUE(focused->has_value());
  EXPECT_EQ((*focused)->app_id, "zenity");
  EXPECT_EQ((*focused)->con_id, 8);
  auto outputs = client->outputs();
  ASSERT_TRUE(outputs) << outputs.error();
  EXPECT_EQ(outputs->size(), 3u);
  auto focus = client->focus_window(7);
  EXPECT_TRUE(focus) << focus.error();

  const auto requests = sway.requests();
  ASSERT_EQ(requests.size(), 3u);
  // "i3-ipc", then the payload's length and the type, little-endian.
  EXPECT_EQ(requests[0].header, std::string("i3-ipc\0\0\0\0\4\0\0\0", 14));
  EXPECT_EQ(requests[0].payload, "");
  EXPECT_EQ(requests[1].header, std::string("i3-ipc\0\0\0\0\3\0\0\0", 14));
  // 16 bytes of command, type 0 (run_command).
  EXPECT_EQ(requests[2].header, std::string("i3-ipc\x10\0\0\0\0\0\0\0", 14));
  EXPECT_EQ(requests[2].payload, "[con_id=7] focus");
  EXPECT_EQ(sway.connections(), 1);  // one connection serves every request
}

TEST(SwayClient, ReportsEachBrokenAnswer) {
  struct Case {
    const char* name;
    std::vector<FakeSway::Step> steps;
    std::string error;
  };
  const std::string tree_header = frame(kGetTree, std::string(100, ' ')).substr(0, 14);
  const std::vector<Case> cases = {
      {"not an IPC reply",
       {{"HTTP/1.1 400 Bad Request\r\n\r\n", FakeSway::Then::hang_up}},
       "sway's reply does not start with \"i3-ipc\": not an IPC reply"},
      {"a payload that is not JSON",
       {{frame(kGetTree, "Segmentation fault")}},
       "sway's layout tree is not JSON: \"Segmentation fault\""},
      {"cut short after the header",
       {{tree_header + "{\"id\": 1,", FakeSway::Then::hang_up}},
       "sway closed the connection in the middle of a reply"},
      {"cut short inside the header",
       {{std::string("i3-ipc\x05\0", 8), FakeSway::Then::hang_up}},
       "sway closed the connection in the middle of a reply"},
      {"hung up without a word", {{"", FakeSway::Then::hang_up}}, "sway closed the connection without replying"},
      {"an answer of another type", {{frame(kGetOutputs, "[]")}}, "sway answered message type 4 with type 3"},
      {"a length no reply has",
       {{std::string("i3-ipc\xff\xff\xff\x7f\x04\0\0\0", 14), FakeSway::Then::go_on}},
       "sway's reply announces 2147483647 bytes: garbled"},
      {"never answers", {{"", FakeSway::Then::never_answer}}, "sway did not answer within 300 ms"},
  };
  for (const auto& c : cases) {
    FakeSway sway(c.steps);
    // Long enough for a busy machine to deliver what the fake does send.
    const auto timeout = c.steps[0].then == FakeSway::Then::never_answer ? 300ms : 5000ms;
    auto client = Client::connect(sway.path(), timeout);
    ASSERT_TRUE(client) << c.name << ": " << client.error();
    auto focused = client->focused_window();
    ASSERT_FALSE(focused) << c.name;
    EXPECT_EQ(focused.error(), c.error) << c.name;
  }
}

TEST(SwayClient, ConnectsAgainAfterAFailedRequest) {
  // The first answer never comes; the client gives up, and its next request
  // goes over a new connection, which is answered.
  FakeSway sway({{"", FakeSway::Then::never_answer}, {frame(kRunCommand, R"([{"success": true}])")}});
  auto client = Client::connect(sway.path(), 1000ms);
  ASSERT_TRUE(client) << client.error();
  EXPECT_FALSE(client->focus_window(3));
  auto again = client->focus_window(3);
  EXPECT_TRUE(again) << again.error();
  EXPECT_EQ(sway.connections(), 2);
}

TEST(SwayClient, AFailedCommandCarriesSwaysWords) {
  FakeSway sway({{frame(kRunCommand, R"([{"success": false, "parse_error": false, "error": "No matching node."}])")}});
  auto client = Client::connect(sway.path(), 2s);
  ASSERT_TRUE(client) << client.error();
  auto focus = client->focus_window(9999);
  ASSERT_FALSE(focus);
  EXPECT_EQ(focus.error(), "sway refused the command: No matching node.");
  EXPECT_EQ(sway.requests().at(0).payload, "[con_id=9999] focus");
}

TEST(SwayClient, SaysWhyItCannotConnect) {
  const fs::path dir = fs::temp_directory_path() / ("velto-sway-refused-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // A socket file nobody listens on any more (a compositor that died).
  const std::string dead = (dir / "dead.sock").string();
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, dead.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  const std::pair<std::string, std::string> cases[] = {
      {(dir / "missing.sock").string(), "No such file or directory"},
      {dead, "Connection refused"},
      {"", "no sway socket given"},
      {"/tmp/" + std::string(200, 'x'), "the sway socket path is too long"},
  };
  for (const auto& [path, words] : cases) {
    auto client = Client::connect(path, 200ms);
    ASSERT_FALSE(client) << path;
    EXPECT_NE(client.error().find(words), std::string::npos) << client.error();
  }
  fs::remove_all(dir);

  const char* saved = std::getenv("SWAYSOCK");
  const std::string kept = saved ? saved : "";
  ::unsetenv("SWAYSOCK");
  auto none = socket_from_environment();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "SWAYSOCK is not set: this is not a sway session");
  ::setenv("SWAYSOCK", "/run/user/1000/sway-ipc.1000.42.sock", 1);
  EXPECT_EQ(socket_from_environment().value_or(""), "/run/user/1000/sway-ipc.1000.42.sock");
  if (saved)
    ::setenv("SWAYSOCK", kept.c_str(), 1);
  else
    ::unsetenv("SWAYSOCK");
}

}  // namespace
}  // namespace velto::sway
