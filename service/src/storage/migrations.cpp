#include "storage/migrations.hpp"

#include <algorithm>
#include <chrono>

namespace velto::service {
namespace {

// Timestamps are Unix seconds in BIGINT columns (INTEGER affinity in SQLite).
// Version 1 is the schema the service had before migrations existed; its
// IF NOT EXISTS clauses let such a database adopt it unchanged.
constexpr Migration kMigrations[] = {
    {1, "accounts, sessions, refresh tokens, sign-in codes", R"sql(
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  user_metadata TEXT NOT NULL DEFAULT '{}',
  email_confirmed_at BIGINT,
  confirmation_token_hash TEXT,
  confirmation_sent_at BIGINT,
  created_at BIGINT NOT NULL,
  updated_at BIGINT NOT NULL,
  last_sign_in_at BIGINT
);
CREATE INDEX IF NOT EXISTS users_confirmation ON users(confirmation_token_hash);
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at BIGINT NOT NULL,
  revoked_at BIGINT
);
CREATE INDEX IF NOT EXISTS sessions_user ON sessions(user_id);
CREATE TABLE IF NOT EXISTS refresh_tokens (
  token_hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  revoked_at BIGINT
);
CREATE TABLE IF NOT EXISTS auth_codes (
  code_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  code_challenge TEXT NOT NULL,
  method TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL
);
)sql"},
    {2, "rate limit counters shared by every node", R"sql(
CREATE TABLE rate_limits (
  bucket TEXT PRIMARY KEY,
  window_start BIGINT NOT NULL,
  hits BIGINT NOT NULL
);
CREATE INDEX rate_limits_window ON rate_limits(window_start);
CREATE INDEX refresh_tokens_session ON refresh_tokens(session_id);
CREATE INDEX auth_codes_expiry ON auth_codes(expires_at);
)sql"},
};

// Any constant works; it only has to be the same on every node.
constexpr std::int64_t kMigrationLockKey = 0x76656c746f0001;

constexpr const char* kCreateLedger =
    "CREATE TABLE IF NOT EXISTS schema_migrations (version BIGINT PRIMARY KEY, name TEXT NOT NULL, "
    "applied_at BIGINT NOT NULL)";

}  // namespace

std::span<const Migration> schema_migrations() { return kMigrations; }

std::expected<void, std::string> migrate(Database& db, std::span<const Migration> migrations) {
  std::string failure;
  auto done = db.transaction([&](SqlConnection& c) -> std::expected<void, SqlError> {
    // The lock is held until the transaction ends. SQLite's BEGIN IMMEDIATE
    // already excludes every other writer.
    if (c.dialect() == SqlDialect::postgresql) {
      if (auto locked = c.query("SELECT pg_advisory_xact_lock(?)", {kMigrationLockKey}); !locked)
        return std::unexpected(locked.error());
    }
    if (auto ledger = c.run_script(kCreateLedger); !ledger) return std::unexpected(ledger.error());
    auto rows = c.query("SELECT version FROM schema_migrations ORDER BY version");
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::int64_t> applied;
    for (std::size_t i = 0; i < rows->size(); ++i) applied.push_back(rows->integer(i, 0));
    const std::int64_t known = migrations.empty() ? 0 : migrations.back().version;
    if (!applied.empty() && applied.back() > known) {
      failure = "the database has schema version " + std::to_string(applied.back()) +
                ", newer than this service knows (" + std::to_string(known) + ")";
      return std::unexpected(SqlError{SqlErrorKind::failed, failure});
    }
    for (const auto& m : migrations) {
      if (std::ranges::binary_search(applied, m.version)) continue;
      if (auto ran = c.run_script(m.sql); !ran)
        return std::unexpected(SqlError{
            ran.error().kind, "migration " + std::to_string(m.version) + " (" + m.name + "): " + ran.error().message});
      auto recorded = c.query("INSERT INTO schema_migrations (version, name, applied_at) VALUES (?, ?, ?)",
                              {m.version, std::string(m.name),
                               static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                             std::chrono::system_clock::now().time_since_epoch())
                                                             .count())});
      if (!recorded) return std::unexpected(recorded.error());
    }
    return {};
  });
  if (!done) return std::unexpected("Cannot bring the database schema up to date: " + done.error().message);
  return {};
}

std::expected<std::vector<std::int64_t>, std::string> applied_migrations(Database& db) {
  std::vector<std::int64_t> versions;
  auto done = db.with_connection([&](SqlConnection& c) -> std::expected<void, SqlError> {
    auto rows = c.query("SELECT version FROM schema_migrations ORDER BY version");
    if (!rows) return std::unexpected(rows.error());
    for (std::size_t i = 0; i < rows->size(); ++i) versions.push_back(rows->integer(i, 0));
    return {};
  });
  if (!done) return std::unexpected(done.error().message);
  return versions;
}

}  // namespace velto::service
