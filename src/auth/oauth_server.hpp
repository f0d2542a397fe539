#pragma once
// The loopback end of a browser sign-in: find a free port, then wait on it for
// the provider's redirect, answer the browser with a confirmation or failure
// page and give the full redirect address. The server listens on 127.0.0.1
// only, takes exactly one connection and reads it once (at most 4096 bytes).
// A wait never outlives its time limit, and a new sign-in ends the one before,
// so no thread or port is held forever.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "posix/tcp.hpp"

namespace velto::auth {

// How long a sign-in waits for the browser before it gives up.
inline constexpr std::chrono::milliseconds kCallbackWaitLimit = std::chrono::minutes(5);

// Errors: "Failed to find available port: {error}", "Failed to get port: {error}".
std::expected<std::uint16_t, std::string> find_available_port();

// "http://127.0.0.1:{port}{request target}" when the first connection carries
// an authorization code and no error. Errors: "Sign-in failed: {provider's
// error_description, else its error}", "Sign-in failed: the browser came back
// without an authorization code" (both answered with the failure page),
// "Sign-in timed out: the browser did not come back within {N} minutes|seconds|ms",
// "Sign-in was replaced by a newer one" (the interrupter was tripped),
// "Failed to bind OAuth server: {error}", "Failed to accept connection:
// {error}", "Failed to read request: {error}"; a failed write of the page is
// ignored. The limit covers the connection and its request together.
std::expected<std::string, std::string> wait_for_oauth_callback(std::uint16_t port, std::chrono::milliseconds limit,
                                                                const posix::Interrupter& stop);

// The waits of the program's sign-ins: at most one at a time. Starting a wait
// ends the one in progress, which reports that it was replaced.
class CallbackWaits {
 public:
  explicit CallbackWaits(std::chrono::milliseconds limit = kCallbackWaitLimit) : limit_(limit) {}
  std::expected<std::string, std::string> wait(std::uint16_t port);

 private:
  std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::shared_ptr<posix::Interrupter> current_;
};

// The target the redirect asks for: the second blank-separated word of the
// request's first line (decoded as UTF-8, invalid bytes replaced), or "" when
// there is none.
std::string redirect_target(std::string_view request);

// Why a redirect target is not a completed sign-in ("Sign-in failed: ..."),
// or nullopt when its query carries a code and no error.
std::optional<std::string> redirect_failure(std::string_view target);

// The pages the browser is shown, and the whole responses carrying them.
const std::string& callback_page();
std::string callback_response();
const std::string& failure_page();
std::string failure_response();

}  // namespace velto::auth
