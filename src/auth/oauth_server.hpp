#pragma once
// The loopback end of a browser sign-in: find a free port, then wait on it for
// the provider's redirect, answer the browser with a confirmation page and
// give the full redirect address. The server listens on 127.0.0.1 only, takes
// exactly one connection and reads it once (at most 4096 bytes).
#include <cstdint>
#include <expected>
#include <string>

namespace velto::auth {

// Errors: "Failed to find available port: {error}", "Failed to get port: {error}".
std::expected<std::uint16_t, std::string> find_available_port();

// "http://127.0.0.1:{port}{request target}". The first connection is taken as
// the redirect, whatever it asks for. Waits without a time limit. Errors:
// "Failed to bind OAuth server: {error}", "Failed to accept connection:
// {error}", "Failed to read request: {error}"; a failed write of the page is
// ignored.
std::expected<std::string, std::string> wait_for_oauth_callback(std::uint16_t port);

// The page the browser is shown, and the whole response carrying it.
const std::string& callback_page();
std::string callback_response();

}  // namespace velto::auth
