// Users, sessions, refresh tokens, one-time codes and rate-limit counters in
// the database (SQLite or PostgreSQL): everything a request needs beyond its
// token, so any node can answer it. Every statement is parameterised; every
// multi-step change runs in one transaction, and steps that must not interleave
// with another node's are single statements or lock their rows. Tokens and
// codes are kept only as SHA-256 hashes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "storage/database.hpp"

namespace velto::service {

struct UserRecord {
  std::string id;
  std::string email;
  std::string password_hash;
  std::string user_metadata = "{}";  // JSON text
  std::optional<std::int64_t> email_confirmed_at;
  std::optional<std::int64_t> confirmation_sent_at;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> last_sign_in_at;
};

struct SessionRef {
  std::string session_id;
  std::string user_id;
};

enum class RefreshOutcome { rotated, reused_within_interval, not_found, already_used };

struct AuthCode {
  std::string user_id;
  std::string code_challenge;
  std::string method;  // "s256" or "plain"
  std::int64_t expires_at = 0;
};

// One counted window of a rate limit.
struct RateLimitHit {
  std::int64_t hits = 0;          // in the current window, this one included
  std::int64_t window_start = 0;  // Unix seconds
};

class Store {
 public:
  // SQLite at `path` (the one-machine default).
  static std::expected<std::unique_ptr<Store>, std::string> open(const std::filesystem::path& path);
  // The database the settings name, its schema brought up to date.
  static std::expected<std::unique_ptr<Store>, std::string> open(const DatabaseSettings& settings);
  explicit Store(std::unique_ptr<Database> db) : db_(std::move(db)) {}
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Fails with "duplicate" when the e-mail is taken.
  std::expected<void, std::string> create_user(const UserRecord& user, const std::string& confirmation_hash);
  std::expected<std::optional<UserRecord>, std::string> user_by_email(const std::string& email);
  std::expected<std::optional<UserRecord>, std::string> user_by_id(const std::string& id);
  std::expected<void, std::string> set_confirmation(const std::string& user_id, const std::string& token_hash,
                                                    std::int64_t now);
  // Confirms the user holding this (unexpired) confirmation token; gives its id.
  std::expected<std::optional<std::string>, std::string> confirm(const std::string& token_hash, std::int64_t now,
                                                                 std::int64_t max_age_seconds);

  // A new session with its first refresh token; records the sign-in time.
  std::expected<void, std::string> create_session(const std::string& session_id, const std::string& user_id,
                                                  const std::string& refresh_hash, std::int64_t now);
  // Revokes `old_hash` and stores `new_hash` in the same session. A token used
  // again within `reuse_seconds` of its revocation still gets a new one (two
  // windows refreshing at once); used again later, the whole session ends.
  std::expected<std::pair<RefreshOutcome, SessionRef>, std::string> rotate_refresh(const std::string& old_hash,
                                                                                   const std::string& new_hash,
                                                                                   std::int64_t now,
                                                                                   std::int64_t reuse_seconds);
  std::expected<bool, std::string> session_active(const std::string& session_id);
  // scope: "global" (every session of the user), "local" (this one), "others".
  std::expected<void, std::string> revoke_sessions(const std::string& user_id, const std::string& session_id,
                                                   const std::string& scope, std::int64_t now);

  std::expected<void, std::string> save_auth_code(const std::string& code_hash, const AuthCode& code, std::int64_t now);
  // Removes the code and gives what it stood for (one use only, even when two
  // nodes take it at the same moment).
  std::expected<std::optional<AuthCode>, std::string> take_auth_code(const std::string& code_hash);

  // Counts one hit of `bucket` in fixed windows of `window_seconds`: a hit
  // after the window ended starts a new one. Atomic across nodes.
  std::expected<RateLimitHit, std::string> hit_rate_limit(const std::string& bucket, std::int64_t now,
                                                          std::int64_t window_seconds);
  // Deletes what can no longer be used: counters of windows that ended before
  // `stale_before`, expired sign-in codes.
  std::expected<void, std::string> remove_expired(std::int64_t now, std::int64_t stale_before);

  Database& database() { return *db_; }

 private:
  std::unique_ptr<Database> db_;
};

}  // namespace velto::service
