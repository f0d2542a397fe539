// Rate limits on the sign-in routes, per client address and per e-mail
// address, counted in the database so every node sees every node's attempts.
// An attempt over a limit is answered 429 with the seconds until the window
// ends; it is refused before any password is hashed.
#pragma once

#include <atomic>
#include <string_view>

#include "auth/auth_service.hpp"
#include "config.hpp"

namespace velto::service {

enum class LimitedAction { sign_in, sign_up, resend };

class RateLimiter {
 public:
  RateLimiter(Store& store, RateLimits limits, Clock clock);

  // Counts the attempt; an AuthError (429, retry_after_seconds set) when it is
  // over a limit. `email` may be empty (only the address is counted then).
  std::expected<void, AuthError> admit(LimitedAction action, std::string_view client_address, std::string_view email);

 private:
  std::expected<void, AuthError> count(const std::string& bucket, int limit, int window_seconds, LimitedAction action);
  void sweep(std::int64_t now);

  Store& store_;
  RateLimits limits_;
  Clock clock_;
  std::atomic<std::int64_t> last_sweep_{0};
};

}  // namespace velto::service
