#include "auth/oauth_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "app/core_commands.hpp"
#include "app/startup.hpp"
#include "platform/fake/headless_shell.hpp"
#include "platform/fake/no_desktop.hpp"

namespace velto::auth {
namespace {

using namespace std::chrono_literals;

// A browser's side of the connection.
class Client {
 public:
  // Connects once the server listens (it binds on its own thread).
  explicit Client(std::uint16_t port) {
    for (int attempt = 0; attempt < 400; ++attempt) {
      fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return;
      ::close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(5ms);
    }
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  void send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
  void finish_sending() { ::shutdown(fd_, SHUT_WR); }
  std::string receive_all() {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) out.append(buffer, size_t(n));
    return out;
  }

 private:
  int fd_ = -1;
};

std::uint16_t free_port() {
  const auto port = find_available_port();
  EXPECT_TRUE(port.has_value()) << port.error();
  return port.value_or(0);
}

TEST(OAuthServer, BrowserRedirectGivesTheAddressAndTheConfirmationPage) {
  const std::uint16_t port = free_port();
  ASSERT_GT(port, 0);
  auto waiting = std::async(std::launch::async, [port] { return wait_for_oauth_callback(port); });
  Client browser(port);
  ASSERT_TRUE(browser.connected());
  browser.send("GET /auth/callback?code=4f2a&state=xyz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const std::string response = browser.receive_all();
  EXPECT_EQ(waiting.get(), "http://127.0.0.1:" + std::to_string(port) + "/auth/callback?code=4f2a&state=xyz");

  const auto head_end = response.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  const std::string body = response.substr(head_end + 4);
  EXPECT_EQ(response.substr(0, head_end),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close");
  EXPECT_EQ(body, callback_page());
  for (const char* text : {"You're signed in", "You can close this tab and return to Velto.", ">Velto<",
                           "width=device-width, initial-scale=1", "#1C1C1E", "#34D399"}) {
    EXPECT_NE(body.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(body.find("<title"), std::string::npos);
}

struct TargetCase {
  const char* name;
  std::string request;
  std::string target;
};

class RequestTargets : public ::testing::TestWithParam<TargetCase> {};

TEST_P(RequestTargets, SecondWordOfTheFirstLine) {
  const std::uint16_t port = free_port();
  auto waiting = std::async(std::launch::async, [port] { return wait_for_oauth_callback(port); });
  {
    Client browser(port);
    ASSERT_TRUE(browser.connected());
    if (!GetParam().request.empty()) browser.send(GetParam().request);
    browser.finish_sending();
    browser.receive_all();
  }
  EXPECT_EQ(waiting.get(), "http://127.0.0.1:" + std::to_string(port) + GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestTargets,
    ::testing::Values(TargetCase{"nothing_sent", "", ""},
                      TargetCase{"favicon", "GET /favicon.ico HTTP/1.1\r\n\r\n", "/favicon.ico"},
                      TargetCase{"one_word", "GET\r\n", ""},
                      TargetCase{"no_line_feed", "GET /a?b=c", "/a?b=c"},
                      TargetCase{"runs_of_blanks", "  POST \t /x?y=1   HTTP/1.0\n", "/x?y=1"},
                      TargetCase{"only_first_line", "GET\r\n/second HTTP/1.1\r\n", ""},
                      TargetCase{"invalid_utf8", "GET /a\xFF" "b HTTP/1.1\r\n", "/a\xEF\xBF\xBD" "b"},
                      TargetCase{"at_most_4096_bytes", "GET /" + std::string(5000, 'a') + " HTTP/1.1\r\n",
                                 "/" + std::string(4091, 'a')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OAuthServer, RequestSplitAcrossPacketsYieldsOnlyTheFirstRead) {
  const std::uint16_t port = free_port();
  auto waiting = std::async(std::launch::async, [port] { return wait_for_oauth_callback(port); });
  Client browser(port);
  ASSERT_TRUE(browser.connected());
  browser.send("GET /auth/cal");
  std::this_thread::sleep_for(300ms);
  browser.send("lback?code=1 HTTP/1.1\r\n\r\n");
  browser.receive_all();
  EXPECT_EQ(waiting.get(), "http://127.0.0.1:" + std::to_string(port) + "/auth/cal");
}

TEST(OAuthServer, PortHeldByAnotherSocketFailsAtOnce) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const auto result = wait_for_oauth_callback(ntohs(address.sin_port));
  ::close(holder);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to bind OAuth server: Address already in use");
}

TEST(OAuthServer, TwoWaitsOnTwoPortsRunSideBySide) {
  HeadlessShell shell;
  NoDesktop desktop;
  Core core(shell, desktop, system_clock());
  register_core_commands(core.commands());
  shell.set_command_handler(core.commands().handler());

  std::uint16_t ports[2];
  for (auto& port : ports) {
    const auto answer = shell.invoke("main", "oauth_get_port", Json::object());
    ASSERT_TRUE(answer.has_value() && answer->is_number_unsigned()) << answer.error();
    port = answer->get<std::uint16_t>();
    ASSERT_GT(port, 0);
  }
  std::promise<std::expected<Json, std::string>> first, second;
  shell.invoke_async("main", "oauth_await_callback", {{"port", ports[0]}}, [&](auto r) { first.set_value(r); });
  shell.invoke_async("main", "oauth_await_callback", {{"port", ports[1]}}, [&](auto r) { second.set_value(r); });
  // Answer the second one first: the first keeps waiting undisturbed.
  {
    Client browser(ports[1]);
    browser.send("GET /auth/callback?code=2 HTTP/1.1\r\n\r\n");
    browser.receive_all();
  }
  EXPECT_EQ(second.get_future().get(), Json("http://127.0.0.1:" + std::to_string(ports[1]) + "/auth/callback?code=2"));
  {
    Client browser(ports[0]);
    browser.send("GET /auth/callback?code=1 HTTP/1.1\r\n\r\n");
    browser.receive_all();
  }
  EXPECT_EQ(first.get_future().get(), Json("http://127.0.0.1:" + std::to_string(ports[0]) + "/auth/callback?code=1"));
}

TEST(OAuthServer, PortOutOfRangeIsAnArgumentError) {
  HeadlessShell shell;
  NoDesktop desktop;
  Core core(shell, desktop, system_clock());
  register_core_commands(core.commands());
  shell.set_command_handler(core.commands().handler());
  EXPECT_EQ(shell.invoke("main", "oauth_await_callback", {{"port", 70000}}).error(),
            "Invalid arguments for command oauth_await_callback: 'port' must be an integer from 0 to 65535");
  EXPECT_EQ(core.tasks().running(), 0u);
}

}  // namespace
}  // namespace velto::auth
