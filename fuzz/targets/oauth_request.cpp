// The loopback sign-in server's request: whatever connects to the port first
// (a browser, or any local program) and whatever it sends in one read.
// Input: the bytes of that read.
// Checks: the redirect target holds no blank or line break (it is appended
// to the redirect address handed to the page), is valid UTF-8 and is a part
// of the request's first line; the reason a redirect is refused (the
// provider's error text, decoded from the query) is one valid UTF-8 message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "auth/oauth_server.hpp"
#include "support/checks.hpp"
#include "base/utf8.hpp"

using velto::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The server reads at most 4096 bytes.
  const std::string_view request(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 4096));
  const std::string target = velto::auth::redirect_target(request);
  check(target.find_first_of(" \t\r\n\f\v") == std::string::npos, "the redirect target holds a blank");
  check(velto::fuzz::is_valid_utf8(target), "the redirect target is not valid UTF-8");
  const std::string decoded = velto::decode_utf8_lossy(request);
  const std::string_view first_line = std::string_view(decoded).substr(0, decoded.find('\n'));
  check(first_line.find(target) != std::string_view::npos, "the redirect target is not from the first line");
  if (const auto failure = velto::auth::redirect_failure(target)) {
    check(failure->starts_with("Sign-in failed: "), "a refused redirect without its message prefix");
    check(velto::fuzz::is_valid_utf8(*failure), "a refused redirect's message is not valid UTF-8");
  }
  return 0;
}
