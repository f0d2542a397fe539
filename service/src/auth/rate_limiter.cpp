/*
 * Decides whether an attempt may go ahead by counting it in the store under a bucket for the
 * client address and another for the account. A bucket's name combines the action, the kind and
 * the value, so the three actions never share a counter. Admission first gives the periodic
 * clean-up a chance to run, then counts the address and, if that passes, the account. The only
 * state kept in memory is the time of the last sweep.
 */
#include "auth/rate_limiter.hpp"

#include <algorithm>
#include <iostream>

#include "auth/crypto.hpp"

namespace velto::service {
namespace {

constexpr std::int64_t kSweepInterval = 60;

const char* action_name(LimitedAction action) {
  switch (action) {
    case LimitedAction::sign_in: return "sign_in";
    case LimitedAction::sign_up: return "sign_up";
    case LimitedAction::resend: return "resend";
  }
  return "?";
}

}  // namespace

RateLimiter::RateLimiter(Store& store, RateLimits limits, Clock clock)
    : store_(store), limits_(limits), clock_(std::move(clock)) {}

std::expected<void, AuthError> RateLimiter::admit(LimitedAction action, std::string_view client_address,
                                                  std::string_view email) {
  const RateLimit& limit = action == LimitedAction::sign_in   ? limits_.sign_in
                           : action == LimitedAction::sign_up ? limits_.sign_up
                                                              : limits_.resend;
  sweep(clock_());
  const std::string prefix = std::string(action_name(action)) + ":";
  // A limit of zero or less switches this check off. An attempt refused here returns before the
  // account is counted, so it does not use up the account's allowance.
  if (limit.per_address > 0 && !client_address.empty()) {
    if (auto ok =
            count(prefix + "address:" + std::string(client_address), limit.per_address, limit.window_seconds, action);
        !ok)
      return ok;
  }
  if (limit.per_account > 0 && !email.empty()) {
    std::string lowered(email);
    // Lowercased before hashing so that "Ann@x" and "ann@x" fall into one bucket.
    std::ranges::transform(lowered, lowered.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Hashed: the table holds no e-mail address, not even of attempts at unknown accounts.
    if (auto ok = count(prefix + "account:" + sha256_hex(lowered), limit.per_account, limit.window_seconds, action);
        !ok)
      return ok;
  }
  return {};
}

std::expected<void, AuthError> RateLimiter::count(const std::string& bucket, int limit, int window_seconds,
                                                  LimitedAction action) {
  const std::int64_t now = clock_();
  auto hit = store_.hit_rate_limit(bucket, now, window_seconds);
  // A storage failure refuses the attempt with a 500 instead of letting it through uncounted. The
  // details go to the log, not to the client.
  if (!hit) {
    std::cerr << "[auth] rate limit storage error: " << hit.error() << std::endl;
    return std::unexpected(AuthError{500, "unexpected_failure", "Database error"});
  }
  // The count includes this attempt, so a limit of 5 admits the fifth and refuses the sixth.
  if (hit->hits <= limit) return {};
  // Seconds left in the window, at least 1: a window of 60 that began at 1000 gives 15 at 1045.
  const int wait = static_cast<int>(std::max<std::int64_t>(1, hit->window_start + window_seconds - now));
  const bool mails = action != LimitedAction::sign_in;
  return std::unexpected(AuthError{429, mails ? "over_email_send_rate_limit" : "over_request_rate_limit",
                                   "Too many attempts. Try again in " + std::to_string(wait) + " seconds.", wait});
}

void RateLimiter::sweep(std::int64_t now) {
  std::int64_t last = last_sweep_.load();
  // Several threads may find the interval over, but the exchange succeeds for just one of them;
  // the others return and leave the sweep to it.
  if (now - last < kSweepInterval || !last_sweep_.compare_exchange_strong(last, now)) return;
  // Counters of all three actions share one table, so the longest window sets the cutoff; a
  // shorter one could delete counters still in use.
  const int longest =
      std::max({limits_.sign_in.window_seconds, limits_.sign_up.window_seconds, limits_.resend.window_seconds});
  if (auto swept = store_.remove_expired(now, now - longest); !swept)
    std::cerr << "[auth] cannot remove expired rows: " << swept.error() << std::endl;
}

}  // namespace velto::service
