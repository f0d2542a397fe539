#include "auth/oauth_server.hpp"

#include <string_view>

#include "base/concat.hpp"
#include "platform/posix/tcp.hpp"
#include "base/utf8.hpp"

namespace velto::auth {
namespace {

constexpr std::size_t kRequestBufferSize = 4096;

// The second word of the first line, or "" when there is none.
std::string request_target(std::string_view request) {
  const std::string decoded = decode_utf8_lossy(request);
  std::string_view line = decoded;
  if (const auto newline = line.find('\n'); newline != std::string_view::npos) line = line.substr(0, newline);
  if (line.ends_with('\r')) line.remove_suffix(1);
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  const auto first_start = line.find_first_not_of(kBlanks);
  if (first_start == std::string_view::npos) return {};
  const auto first_end = line.find_first_of(kBlanks, first_start);
  if (first_end == std::string_view::npos) return {};
  const auto second_start = line.find_first_not_of(kBlanks, first_end);
  if (second_start == std::string_view::npos) return {};
  const auto second_end = line.find_first_of(kBlanks, second_start);
  return std::string(line.substr(second_start, second_end == std::string_view::npos ? std::string_view::npos
                                                                                    : second_end - second_start));
}

}  // namespace

const std::string& callback_page() {
  static const std::string page = R"(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
* { margin: 0; padding: 0; box-sizing: border-box; }
body { font-family: 'Inter', system-ui, -apple-system, sans-serif; display: flex; align-items: center; justify-content: center; height: 100vh; background: #1C1C1E; color: #fff; overflow: hidden; }
.card { text-align: center; padding: 48px 40px; border-radius: 20px; background: rgba(255,255,255,0.03); border: 1px solid rgba(255,255,255,0.06); max-width: 380px; width: 90%; }
.icon { width: 56px; height: 56px; border-radius: 50%; background: rgba(52,211,153,0.1); border: 1.5px solid rgba(52,211,153,0.2); display: flex; align-items: center; justify-content: center; margin: 0 auto 20px; }
.icon svg { width: 28px; height: 28px; color: #34D399; }
h1 { font-size: 20px; font-weight: 700; color: rgba(255,255,255,0.9); margin-bottom: 8px; letter-spacing: -0.01em; }
p { font-size: 13px; color: rgba(255,255,255,0.45); line-height: 1.5; }
.brand { margin-top: 32px; font-size: 11px; color: rgba(255,255,255,0.2); letter-spacing: 0.02em; }
</style>
</head>
<body>
<div class="card">
<div class="icon"><svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="10"/><path d="m9 12 2 2 4-4"/></svg></div>
<h1>You're signed in</h1>
<p>You can close this tab and return to Velto.</p>
<div class="brand">Velto</div>
</div>
</body>
</html>
)";
  return page;
}

std::string callback_response() {
  const std::string& page = callback_page();
  return concat("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: ", page.size(),
                "\r\nConnection: close\r\n\r\n", page);
}

std::expected<std::uint16_t, std::string> find_available_port() {
  auto listener = posix::listen_loopback(0);
  if (!listener) return std::unexpected(concat("Failed to find available port: ", listener.error()));
  auto port = posix::local_port(*listener);
  if (!port) return std::unexpected(concat("Failed to get port: ", port.error()));
  return *port;
}

std::expected<std::string, std::string> wait_for_oauth_callback(std::uint16_t port) {
  auto listener = posix::listen_loopback(port);
  if (!listener) return std::unexpected(concat("Failed to bind OAuth server: ", listener.error()));
  auto connection = posix::accept_connection(*listener);
  if (!connection) return std::unexpected(concat("Failed to accept connection: ", connection.error()));
  auto request = posix::read_once(*connection, kRequestBufferSize);
  if (!request) return std::unexpected(concat("Failed to read request: ", request.error()));
  const std::string target = request_target(*request);
  // The browser may have gone away: the redirect address is what counts.
  (void)posix::write_all(*connection, callback_response());
  connection->close();
  listener->close();
  return concat("http://127.0.0.1:", port, target);
}

}  // namespace velto::auth
