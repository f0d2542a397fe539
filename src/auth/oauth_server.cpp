/*
 * Receives the browser's redirect at the end of a sign-in through a one-shot HTTP server on the
 * loopback interface. It accepts one connection, takes the target from the request line, decides
 * from the query whether the sign-in succeeded, answers with a small page and returns the full
 * redirect URL or an error text. Both waits share one deadline and can be interrupted.
 * CallbackWaits builds on this so that a newer sign-in ends the one still waiting.
 */
#include "auth/oauth_server.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "base/concat.hpp"
#include "posix/tcp.hpp"
#include "base/utf8.hpp"

namespace velto::auth {
namespace {

constexpr std::size_t kRequestBufferSize = 4096;

}  // namespace

// Returns the second blank-separated word of the first line: "GET /callback?code=abc HTTP/1.1"
// gives "/callback?code=abc". With fewer than two words the result is empty, which
// redirect_failure then reports as a missing code.
std::string redirect_target(std::string_view request) {
  const std::string decoded = decode_utf8_lossy(request);
  std::string_view line = decoded;
  if (const auto newline = line.find('\n'); newline != std::string_view::npos) line = line.substr(0, newline);
  if (line.ends_with('\r')) line.remove_suffix(1);
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  const auto first_start = line.find_first_not_of(kBlanks);
  if (first_start == std::string_view::npos) return {};
  const auto first_end = line.find_first_of(kBlanks, first_start);
  // No blank after the first word means there is no second one.
  if (first_end == std::string_view::npos) return {};
  const auto second_start = line.find_first_not_of(kBlanks, first_end);
  if (second_start == std::string_view::npos) return {};
  // The target may also end the line; a request line without a protocol version is accepted.
  const auto second_end = line.find_first_of(kBlanks, second_start);
  return std::string(line.substr(
      second_start, second_end == std::string_view::npos ? std::string_view::npos : second_end - second_start));
}

namespace {

// Returns 0 to 15, or -1 for a character that is not a hex digit, which decode_component uses as
// its test.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding of one query component: "+" is a space, "%XY" a byte; a "%"
// not followed by two hex digits stays as it is.
std::string decode_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      // The length test keeps both digits inside the text, so a "%" or "%4" at the very end is
      // copied as it stands.
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // For "%2F" this is 2 * 16 + 15 = 47, the byte for "/". Skipping two characters here plus
      // the loop's own step passes the whole escape.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  // Escapes can produce arbitrary bytes, so UTF-8 is decoded after they are all joined; a
  // character spread over several escapes comes out whole.
  return decode_utf8_lossy(out);
}

// The decoded value of the first query parameter called name, if any.
std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  // A fragment is not part of the query, so everything from "#" on is cut off.
  if (const auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    // The query is split at "&" and "=" before decoding, so an escaped "%26" or "%3D" inside a
    // value stays part of it. When no "&" is left, substr with npos takes the rest and the empty
    // query ends the loop.
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto equals = pair.find('=');
    if (decode_component(pair.substr(0, equals)) != name) continue;
    // The first match wins, even when it is empty. A name without "=" gives an empty string, which
    // differs from nullopt for a name that does not occur.
    return equals == std::string_view::npos ? std::string() : decode_component(pair.substr(equals + 1));
  }
  return std::nullopt;
}

}  // namespace

// Returns the failure text, or nullopt when the target carries a non-empty code. An error
// parameter is looked at first and wins even if a code is present too.
std::optional<std::string> redirect_failure(std::string_view target) {
  if (const auto error = query_value(target, "error")) {
    const auto description = query_value(target, "error_description");
    // The description is preferred when it has text, then the error code; an empty "error=" still
    // counts as a failure and gets the generic wording.
    const std::string& reason = description && !description->empty() ? *description : *error;
    return concat("Sign-in failed: ", reason.empty() ? std::string("the provider reported an error") : reason);
  }
  const auto code = query_value(target, "code");
  if (!code || code->empty()) return std::string("Sign-in failed: the browser came back without an authorization code");
  return std::nullopt;
}

namespace {

// Picks the largest unit that divides the limit exactly, so nothing is rounded: 300000 ms reads "5
// minutes", 90000 ms "90 seconds" and 1500 ms "1500 ms". Zero fails both "at least one" tests and
// reads "0 ms".
std::string limit_text(std::chrono::milliseconds limit) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
  if (minutes >= 1 && limit % std::chrono::minutes(1) == std::chrono::milliseconds(0)) {
    return concat(minutes, minutes == 1 ? " minute" : " minutes");
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  if (seconds >= 1 && limit % std::chrono::seconds(1) == std::chrono::milliseconds(0)) {
    return concat(seconds, seconds == 1 ? " second" : " seconds");
  }
  return concat(limit.count(), " ms");
}

// Content-Length counts bytes, and that is what size() of the page gives. The blank line after the
// headers separates them from the page.
std::string html_response(std::string_view status, const std::string& page) {
  return concat("HTTP/1.1 ", status, "\r\nContent-Type: text/html\r\nContent-Length: ", page.size(),
                "\r\nConnection: close\r\n\r\n", page);
}

// What sets the two pages apart.
struct PageLook {
  std::string_view rgb;   // the accent as "r,g,b"
  std::string_view hex;   // the accent as "#RRGGBB"
  std::string_view icon;  // the inner shapes of the icon's SVG
  std::string_view title;
  std::string_view line;
};

std::string page_for(const PageLook& look) {
  return concat(R"(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
* { margin: 0; padding: 0; box-sizing: border-box; }
body { font-family: 'Inter', system-ui, -apple-system, sans-serif; display: flex; align-items: center; justify-content: center; height: 100vh; background: #1C1C1E; color: #fff; overflow: hidden; }
.card { text-align: center; padding: 48px 40px; border-radius: 20px; background: rgba(255,255,255,0.03); border: 1px solid rgba(255,255,255,0.06); max-width: 380px; width: 90%; }
.icon { width: 56px; height: 56px; border-radius: 50%; background: rgba()",
                look.rgb, R"(,0.1); border: 1.5px solid rgba()", look.rgb,
                R"(,0.2); display: flex; align-items: center; justify-content: center; margin: 0 auto 20px; }
.icon svg { width: 28px; height: 28px; color: )",
                look.hex,
                R"(; }
h1 { font-size: 20px; font-weight: 700; color: rgba(255,255,255,0.9); margin-bottom: 8px; letter-spacing: -0.01em; }
p { font-size: 13px; color: rgba(255,255,255,0.45); line-height: 1.5; }
.brand { margin-top: 32px; font-size: 11px; color: rgba(255,255,255,0.2); letter-spacing: 0.02em; }
</style>
</head>
<body>
<div class="card">
<div class="icon"><svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)",
                look.icon,
                R"(</svg></div>
<h1>)",
                look.title,
                R"(</h1>
<p>)",
                look.line,
                R"(</p>
<div class="brand">Velto</div>
</div>
</body>
</html>
)");
}

}  // namespace

const std::string& callback_page() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::string page =
      page_for({"52,211,153", "#34D399", R"(<circle cx="12" cy="12" r="10"/><path d="m9 12 2 2 4-4"/>)",
                "You're signed in", "You can close this tab and return to Velto."});
  return page;
}

const std::string& failure_page() {
  static const std::string page =
      page_for({"239,68,68", "#EF4444", R"(<circle cx="12" cy="12" r="10"/><path d="m15 9-6 6"/><path d="m9 9 6 6"/>)",
                "Sign-in didn't complete", "You can close this tab and try again from Velto."});
  return page;
}

std::string callback_response() { return html_response("200 OK", callback_page()); }

std::string failure_response() { return html_response("400 Bad Request", failure_page()); }

std::expected<std::uint16_t, std::string> find_available_port() {
  // Port 0 lets the system choose a free port, which is then read back from the socket.
  auto listener = posix::listen_loopback(0);
  if (!listener) return std::unexpected(concat("Failed to find available port: ", listener.error()));
  auto port = posix::local_port(*listener);
  if (!port) return std::unexpected(concat("Failed to get port: ", port.error()));
  return *port;
}

std::expected<std::string, std::string> wait_for_oauth_callback(std::uint16_t port, std::chrono::milliseconds limit,
                                                                const posix::Interrupter& stop) {
  // A single deadline covers connection and request together: with a limit of 60 seconds, a
  // browser that connects after 50 leaves 10 for its request. The steady clock keeps it unaffected
  // by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto listener = posix::listen_loopback(port);
  if (!listener) return std::unexpected(concat("Failed to bind OAuth server: ", listener.error()));
  // Both the connection and its request may never come: each waits no longer
  // than the deadline and gives way to a newer sign-in.
  const auto wait = [&](const posix::TcpSocket& socket, std::string_view failure) -> std::expected<void, std::string> {
    const auto outcome = posix::wait_readable(socket, deadline, stop);
    if (!outcome) return std::unexpected(concat(failure, outcome.error()));
    if (*outcome == posix::WaitOutcome::interrupted)
      return std::unexpected(std::string("Sign-in was replaced by a newer one"));
    if (*outcome == posix::WaitOutcome::timed_out) {
      return std::unexpected(concat("Sign-in timed out: the browser did not come back within ", limit_text(limit)));
    }
    return {};
  };
  if (auto ready = wait(*listener, "Failed to accept connection: "); !ready) return std::unexpected(ready.error());
  auto connection = posix::accept_connection(*listener);
  if (!connection) return std::unexpected(concat("Failed to accept connection: ", connection.error()));
  // One connection is all that is served, so listening stops as soon as it has been accepted.
  listener->close();
  if (auto ready = wait(*connection, "Failed to read request: "); !ready) return std::unexpected(ready.error());
  // Only the request line matters, so there is a single read of at most kRequestBufferSize bytes
  // and the remaining headers are not parsed.
  auto request = posix::read_once(*connection, kRequestBufferSize);
  if (!request) return std::unexpected(concat("Failed to read request: ", request.error()));
  const std::string target = redirect_target(*request);
  const auto failure = redirect_failure(target);
  // The browser may have gone away: the redirect address is what counts.
  (void)posix::write_all(*connection, failure ? failure_response() : callback_response());
  connection->close();
  // The failure is returned after the page has been sent, so the browser tab and the caller both
  // learn of it.
  if (failure) return std::unexpected(*failure);
  // The request line holds just path and query, so scheme, host and port are put back in front to
  // form the complete redirect URL.
  return concat("http://127.0.0.1:", port, target);
}

std::expected<std::string, std::string> CallbackWaits::wait(std::uint16_t port) {
  // Shared ownership keeps this interrupter alive for the wait below even after a newer call has
  // replaced it in current_.
  auto mine = std::make_shared<posix::Interrupter>();
  {
    std::lock_guard lock(mutex_);
    // Wakes the previous wait, which then returns "Sign-in was replaced by a newer one". The lock
    // is released before the long wait starts; otherwise a newer call could not get in to
    // interrupt it.
    if (current_) current_->interrupt();
    current_ = mine;
  }
  auto result = wait_for_oauth_callback(port, limit_, *mine);
  {
    std::lock_guard lock(mutex_);
    // Clears the slot only if it still holds this call's interrupter. After a replacement it
    // belongs to the newer sign-in, which must remain interruptible.
    if (current_ == mine) current_.reset();
  }
  return result;
}

}  // namespace velto::auth
