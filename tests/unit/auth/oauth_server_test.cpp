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
  void send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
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

// Waits as a sign-in does, with a bound short enough for a test.
std::expected<std::string, std::string> wait_on(std::uint16_t port, std::chrono::milliseconds limit = 10s) {
  posix::Interrupter stop;
  return wait_for_oauth_callback(port, limit, stop);
}

// True when nothing listens on the port any more (it can be bound again).
bool port_released(std::uint16_t port) { return posix::listen_loopback(port).has_value(); }

struct Answer {
  std::string head;
  std::string body;
};

Answer split_response(const std::string& response) {
  const auto head_end = response.find("\r\n\r\n");
  if (head_end == std::string::npos) return {response, ""};
  return {response.substr(0, head_end), response.substr(head_end + 4)};
}

std::uint16_t free_port() {
  const auto port = find_available_port();
  EXPECT_TRUE(port.has_value()) << port.error();
  return port.value_or(0);
}

TEST(OAuthServer, BrowserRedirectGivesTheAddressAndTheConfirmationPage) {
  const std::uint16_t port = free_port();
  ASSERT_GT(port, 0);
  auto waiting = std::async(std::launch::async, [port] { return wait_on(port); });
  Client browser(port);
  ASSERT_TRUE(browser.connected());
  browser.send("GET /auth/callback?code=4f2a&state=xyz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const Answer answer = split_response(browser.receive_all());
  EXPECT_EQ(waiting.get(), "http://127.0.0.1:" + std::to_string(port) + "/auth/callback?code=4f2a&state=xyz");

  EXPECT_EQ(answer.head, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                             std::to_string(answer.body.size()) + "\r\nConnection: close");
  EXPECT_EQ(answer.body, callback_page());
  for (const char* text : {"You're signed in", "You can close this tab and return to Velto.", ">Velto<",
                           "width=device-width, initial-scale=1", "#1C1C1E", "#34D399"}) {
    EXPECT_NE(answer.body.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(answer.body.find("<title"), std::string::npos);
  EXPECT_TRUE(port_released(port));
}

TEST(OAuthServer, FailurePageSaysTheSignInDidNotComplete) {
  const std::string& page = failure_page();
  EXPECT_NE(page.find("Sign-in didn't complete"), std::string::npos);
  EXPECT_NE(page.find("try again from Velto"), std::string::npos);
  EXPECT_EQ(page.find("signed in"), std::string::npos);
  const Answer answer = split_response(failure_response());
  EXPECT_EQ(answer.head, "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\nContent-Length: " +
                             std::to_string(page.size()) + "\r\nConnection: close");
  EXPECT_EQ(answer.body, page);
}

// What the browser sent, and what the wait gives: the address's request
// target (a completed sign-in, confirmation page) or the failure (failure page).
struct RedirectCase {
  const char* name;
  std::string request;
  std::expected<std::string, std::string> outcome;
};

const std::string kNoCode = "Sign-in failed: the browser came back without an authorization code";

class Redirects : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(Redirects, CodeCompletesAnythingElseFails) {
  const std::uint16_t port = free_port();
  auto waiting = std::async(std::launch::async, [port] { return wait_on(port); });
  Answer answer;
  {
    Client browser(port);
    ASSERT_TRUE(browser.connected());
    if (!GetParam().request.empty()) browser.send(GetParam().request);
    browser.finish_sending();
    answer = split_response(browser.receive_all());
  }
  const auto result = waiting.get();
  const auto& expected = GetParam().outcome;
  if (expected) {
    EXPECT_EQ(result, "http://127.0.0.1:" + std::to_string(port) + *expected);
    EXPECT_EQ(answer.body, callback_page());
  } else {
    EXPECT_EQ(result, expected);
    EXPECT_TRUE(answer.head.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer.head;
    EXPECT_EQ(answer.body, failure_page());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Redirects,
    ::testing::Values(
        RedirectCase{"code_and_state", "GET /auth/callback?state=s&code=4f2a HTTP/1.1\r\n\r\n",
                     "/auth/callback?state=s&code=4f2a"},
        RedirectCase{"no_line_feed", "GET /a?code=c", "/a?code=c"},
        RedirectCase{"runs_of_blanks", "  POST \t /x?code=1   HTTP/1.0\n", "/x?code=1"},
        RedirectCase{"encoded_parameter_name", "GET /x?c%6Fde=1 HTTP/1.1\r\n", "/x?c%6Fde=1"},
        RedirectCase{"invalid_utf8",
                     "GET /a?code=\xFF"
                     "b HTTP/1.1\r\n",
                     "/a?code=\xEF\xBF\xBD"
                     "b"},
        RedirectCase{"at_most_4096_bytes", "GET /?code=" + std::string(5000, 'a') + " HTTP/1.1\r\n",
                     "/?code=" + std::string(4085, 'a')},
        RedirectCase{
            "provider_error_with_description",
            "GET /auth/callback?error=access_denied&error_description=The+user%20denied%2Baccess&state=s HTTP/1.1\r\n",
            std::unexpected("Sign-in failed: The user denied+access")},
        RedirectCase{"provider_error_alone", "GET /auth/callback?error=server_error HTTP/1.1\r\n",
                     std::unexpected("Sign-in failed: server_error")},
        RedirectCase{"error_wins_over_code", "GET /auth/callback?code=1&error=invalid_request HTTP/1.1\r\n",
                     std::unexpected("Sign-in failed: invalid_request")},
        RedirectCase{"empty_error", "GET /auth/callback?code=1&error= HTTP/1.1\r\n",
                     std::unexpected("Sign-in failed: the provider reported an error")},
        RedirectCase{"bad_escape_kept", "GET /cb?error=%zz%4 HTTP/1.1\r\n", std::unexpected("Sign-in failed: %zz%4")},
        RedirectCase{"empty_code", "GET /auth/callback?code= HTTP/1.1\r\n", std::unexpected(kNoCode)},
        RedirectCase{"code_in_path_only", "GET /code=1 HTTP/1.1\r\n", std::unexpected(kNoCode)},
        RedirectCase{"similar_name", "GET /cb?xcode=1&codes=2 HTTP/1.1\r\n", std::unexpected(kNoCode)},
        RedirectCase{"favicon", "GET /favicon.ico HTTP/1.1\r\n\r\n", std::unexpected(kNoCode)},
        RedirectCase{"nothing_sent", "", std::unexpected(kNoCode)},
        RedirectCase{"one_word", "GET\r\n", std::unexpected(kNoCode)},
        RedirectCase{"only_first_line", "GET\r\n/second?code=1 HTTP/1.1\r\n", std::unexpected(kNoCode)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OAuthServer, RequestSplitAcrossPacketsYieldsOnlyTheFirstRead) {
  const std::uint16_t port = free_port();
  auto waiting = std::async(std::launch::async, [port] { return wait_on(port); });
  Client browser(port);
  ASSERT_TRUE(browser.connected());
  browser.send("GET /auth/callback?co");
  std::this_thread::sleep_for(300ms);
  browser.send("de=1 HTTP/1.1\r\n\r\n");
  browser.receive_all();
  EXPECT_EQ(waiting.get(), std::unexpected(kNoCode));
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
  const auto result = wait_on(ntohs(address.sin_port));
  ::close(holder);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to bind OAuth server: Address already in use");
}

TEST(OAuthServer, WaitNobodyCompletesEndsAtTheLimitAndFreesThePort) {
  {
    const std::uint16_t port = free_port();
    EXPECT_EQ(wait_on(port, 50ms),
              std::unexpected(std::string("Sign-in timed out: the browser did not come back within 50 ms")));
    EXPECT_TRUE(port_released(port));
  }
  {  // A browser that connects and never sends holds the wait no longer either.
    const std::uint16_t port = free_port();
    auto waiting = std::async(std::launch::async, [port] { return wait_on(port, 300ms); });
    Client browser(port);
    ASSERT_TRUE(browser.connected());
    EXPECT_EQ(waiting.get(),
              std::unexpected(std::string("Sign-in timed out: the browser did not come back within 300 ms")));
    EXPECT_EQ(browser.receive_all(), "");
    EXPECT_TRUE(port_released(port));
  }
}

TEST(OAuthServer, InterruptedWaitEndsAtOnceEvenWhenTrippedBeforeItStarts) {
  const std::uint16_t port = free_port();
  posix::Interrupter stop;
  stop.interrupt();
  EXPECT_EQ(wait_for_oauth_callback(port, 10min, stop),
            std::unexpected(std::string("Sign-in was replaced by a newer one")));
  EXPECT_TRUE(port_released(port));
}

struct CommandWorld {
  explicit CommandWorld(std::chrono::milliseconds limit) {
    register_oauth_commands(core.commands(), limit);
    shell.set_command_handler(core.commands().handler());
  }
  std::uint16_t port() {
    const auto answer = shell.invoke("main", "oauth_get_port", Json::object());
    EXPECT_TRUE(answer.has_value() && answer->is_number_unsigned()) << answer.error();
    return answer.has_value() ? answer->get<std::uint16_t>() : 0;
  }
  std::future<std::expected<Json, std::string>> await_callback(std::uint16_t port) {
    auto promise = std::make_shared<std::promise<std::expected<Json, std::string>>>();
    shell.invoke_async("main", "oauth_await_callback", {{"port", port}}, [promise](auto r) { promise->set_value(r); });
    return promise->get_future();
  }
  HeadlessShell shell;
  NoDesktop desktop;
  Core core{shell, desktop, system_clock()};
};

TEST(OAuthServer, NewSignInEndsThePreviousWait) {
  CommandWorld world(10min);
  const std::uint16_t first_port = world.port(), second_port = world.port();
  ASSERT_GT(first_port, 0);
  ASSERT_GT(second_port, 0);
  auto abandoned = world.await_callback(first_port);
  Client early(first_port);  // the abandoned wait listens
  ASSERT_TRUE(early.connected());
  auto second = world.await_callback(second_port);
  EXPECT_EQ(abandoned.get(), std::unexpected(std::string("Sign-in was replaced by a newer one")));
  EXPECT_TRUE(port_released(first_port));
  {
    Client browser(second_port);
    browser.send("GET /auth/callback?code=2 HTTP/1.1\r\n\r\n");
    browser.receive_all();
  }
  EXPECT_EQ(second.get(), Json("http://127.0.0.1:" + std::to_string(second_port) + "/auth/callback?code=2"));
}

TEST(OAuthServer, CommandWaitEndsAtItsLimitAndLeavesNoTask) {
  CommandWorld world(100ms);
  const std::uint16_t port = world.port();
  EXPECT_EQ(world.await_callback(port).get(),
            std::unexpected(std::string("Sign-in timed out: the browser did not come back within 100 ms")));
  for (int i = 0; i < 200 && world.core.tasks().running() > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(world.core.tasks().running(), 0u);
  EXPECT_TRUE(port_released(port));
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
