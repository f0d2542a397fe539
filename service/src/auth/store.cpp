#include "auth/store.hpp"

#include <sqlite3.h>

#include <variant>
#include <vector>

namespace velto::service {
namespace {

using Value = std::variant<std::nullptr_t, std::int64_t, std::string>;

std::string sqlite_error(sqlite3* db, const std::string& context) {
  return context + ": " + sqlite3_errmsg(db);
}

// One prepared statement with its parameters bound; finalised on scope exit.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql, const std::vector<Value>& params) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      error_ = sqlite_error(db, "Prepare failed");
      return;
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      int index = static_cast<int>(i + 1), rc = SQLITE_OK;
      if (auto* n = std::get_if<std::int64_t>(&params[i])) rc = sqlite3_bind_int64(stmt_, index, *n);
      else if (auto* s = std::get_if<std::string>(&params[i]))
        rc = sqlite3_bind_text(stmt_, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
      else rc = sqlite3_bind_null(stmt_, index);
      if (rc != SQLITE_OK) error_ = sqlite_error(db, "Bind failed");
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }

  // SQLITE_ROW, SQLITE_DONE, or an error text.
  std::expected<int, std::string> step() {
    if (!error_.empty()) return std::unexpected(error_);
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) return rc;
    if (rc == SQLITE_CONSTRAINT) return std::unexpected("duplicate");
    return std::unexpected(sqlite_error(db_, "Statement failed"));
  }
  std::string text(int column) const {
    auto* p = sqlite3_column_text(stmt_, column);
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt_, column)) : std::string();
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::optional<std::int64_t> optional_integer(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return integer(column);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string error_;
};

std::expected<void, std::string> exec(sqlite3* db, const char* sql, const std::vector<Value>& params = {}) {
  Statement s(db, sql, params);
  auto rc = s.step();
  if (!rc) return std::unexpected(rc.error());
  return {};
}

// Runs `body` inside BEGIN IMMEDIATE ... COMMIT, rolling back on any error.
template <typename T, typename F>
std::expected<T, std::string> transaction(sqlite3* db, F&& body) {
  if (auto begin = exec(db, "BEGIN IMMEDIATE"); !begin) return std::unexpected(begin.error());
  std::expected<T, std::string> result = body();
  if (!result) {
    exec(db, "ROLLBACK");
    return result;
  }
  if (auto commit = exec(db, "COMMIT"); !commit) {
    exec(db, "ROLLBACK");
    return std::unexpected(commit.error());
  }
  return result;
}

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  user_metadata TEXT NOT NULL DEFAULT '{}',
  email_confirmed_at INTEGER,
  confirmation_token_hash TEXT,
  confirmation_sent_at INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  last_sign_in_at INTEGER
);
CREATE INDEX IF NOT EXISTS users_confirmation ON users(confirmation_token_hash);
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  revoked_at INTEGER
);
CREATE INDEX IF NOT EXISTS sessions_user ON sessions(user_id);
CREATE TABLE IF NOT EXISTS refresh_tokens (
  token_hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  revoked_at INTEGER
);
CREATE TABLE IF NOT EXISTS auth_codes (
  code_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  code_challenge TEXT NOT NULL,
  method TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
)sql";

constexpr const char* kUserColumns =
    "id, email, password_hash, user_metadata, email_confirmed_at, confirmation_sent_at, created_at, updated_at, "
    "last_sign_in_at";

UserRecord read_user(const Statement& s) {
  UserRecord u;
  u.id = s.text(0);
  u.email = s.text(1);
  u.password_hash = s.text(2);
  u.user_metadata = s.text(3);
  u.email_confirmed_at = s.optional_integer(4);
  u.confirmation_sent_at = s.optional_integer(5);
  u.created_at = s.integer(6);
  u.updated_at = s.integer(7);
  u.last_sign_in_at = s.optional_integer(8);
  return u;
}

}  // namespace

std::expected<std::unique_ptr<Store>, std::string> Store::open(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string error = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return std::unexpected("Cannot open database " + path.string() + ": " + error);
  }
  std::unique_ptr<Store> store(new Store(db));
  sqlite3_busy_timeout(db, 5000);
  char* message = nullptr;
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA foreign_keys=ON", kSchema}) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      std::string error = message ? message : "unknown error";
      sqlite3_free(message);
      return std::unexpected("Cannot prepare database " + path.string() + ": " + error);
    }
  }
  return store;
}

Store::~Store() { sqlite3_close(db_); }

std::expected<void, std::string> Store::create_user(const UserRecord& u, const std::string& confirmation_hash) {
  std::lock_guard lock(mutex_);
  Value confirmed = u.email_confirmed_at ? Value(*u.email_confirmed_at) : Value(nullptr);
  Value sent = u.confirmation_sent_at ? Value(*u.confirmation_sent_at) : Value(nullptr);
  Value token = confirmation_hash.empty() ? Value(nullptr) : Value(confirmation_hash);
  return exec(db_,
              "INSERT INTO users (id, email, password_hash, user_metadata, email_confirmed_at, "
              "confirmation_token_hash, confirmation_sent_at, created_at, updated_at) VALUES (?,?,?,?,?,?,?,?,?)",
              {u.id, u.email, u.password_hash, u.user_metadata, confirmed, token, sent, u.created_at, u.updated_at});
}

std::expected<std::optional<UserRecord>, std::string> Store::user_by_email(const std::string& email) {
  std::lock_guard lock(mutex_);
  Statement s(db_, (std::string("SELECT ") + kUserColumns + " FROM users WHERE email = ?").c_str(), {email});
  auto rc = s.step();
  if (!rc) return std::unexpected(rc.error());
  if (*rc != SQLITE_ROW) return std::optional<UserRecord>{};
  return std::optional<UserRecord>(read_user(s));
}

std::expected<std::optional<UserRecord>, std::string> Store::user_by_id(const std::string& id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, (std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?").c_str(), {id});
  auto rc = s.step();
  if (!rc) return std::unexpected(rc.error());
  if (*rc != SQLITE_ROW) return std::optional<UserRecord>{};
  return std::optional<UserRecord>(read_user(s));
}

std::expected<void, std::string> Store::set_confirmation(const std::string& user_id, const std::string& token_hash,
                                                         std::int64_t now) {
  std::lock_guard lock(mutex_);
  return exec(db_,
              "UPDATE users SET confirmation_token_hash = ?, confirmation_sent_at = ?, updated_at = ? "
              "WHERE id = ? AND email_confirmed_at IS NULL",
              {token_hash, now, now, user_id});
}

std::expected<std::optional<std::string>, std::string> Store::confirm(const std::string& token_hash,
                                                                      std::int64_t now,
                                                                      std::int64_t max_age_seconds) {
  std::lock_guard lock(mutex_);
  return transaction<std::optional<std::string>>(db_, [&]() -> std::expected<std::optional<std::string>, std::string> {
    Statement s(db_,
                "SELECT id FROM users WHERE confirmation_token_hash = ? AND email_confirmed_at IS NULL "
                "AND confirmation_sent_at >= ?",
                {token_hash, now - max_age_seconds});
    auto rc = s.step();
    if (!rc) return std::unexpected(rc.error());
    if (*rc != SQLITE_ROW) return std::optional<std::string>{};
    std::string id = s.text(0);
    auto updated = exec(db_,
                        "UPDATE users SET email_confirmed_at = ?, confirmation_token_hash = NULL, updated_at = ? "
                        "WHERE id = ?",
                        {now, now, id});
    if (!updated) return std::unexpected(updated.error());
    return std::optional<std::string>(id);
  });
}

std::expected<void, std::string> Store::create_session(const std::string& session_id, const std::string& user_id,
                                                       const std::string& refresh_hash, std::int64_t now) {
  std::lock_guard lock(mutex_);
  return transaction<void>(db_, [&]() -> std::expected<void, std::string> {
    if (auto r = exec(db_, "INSERT INTO sessions (id, user_id, created_at) VALUES (?,?,?)", {session_id, user_id, now});
        !r)
      return r;
    if (auto r = exec(db_, "INSERT INTO refresh_tokens (token_hash, session_id, user_id, created_at) VALUES (?,?,?,?)",
                      {refresh_hash, session_id, user_id, now});
        !r)
      return r;
    return exec(db_, "UPDATE users SET last_sign_in_at = ? WHERE id = ?", {now, user_id});
  });
}

std::expected<std::pair<RefreshOutcome, SessionRef>, std::string> Store::rotate_refresh(
    const std::string& old_hash, const std::string& new_hash, std::int64_t now, std::int64_t reuse_seconds) {
  using Result = std::pair<RefreshOutcome, SessionRef>;
  std::lock_guard lock(mutex_);
  return transaction<Result>(db_, [&]() -> std::expected<Result, std::string> {
    Statement s(db_,
                "SELECT r.session_id, r.user_id, r.revoked_at, s.revoked_at FROM refresh_tokens r "
                "JOIN sessions s ON s.id = r.session_id WHERE r.token_hash = ?",
                {old_hash});
    auto rc = s.step();
    if (!rc) return std::unexpected(rc.error());
    if (*rc != SQLITE_ROW || s.optional_integer(3)) return Result{RefreshOutcome::not_found, {}};
    SessionRef ref{s.text(0), s.text(1)};
    auto revoked_at = s.optional_integer(2);
    RefreshOutcome outcome = RefreshOutcome::rotated;
    if (revoked_at) {
      if (now - *revoked_at > reuse_seconds) {
        // A refresh token used again long after it was replaced: treat the
        // session as stolen and end it.
        if (auto r = exec(db_, "UPDATE sessions SET revoked_at = ? WHERE id = ?", {now, ref.session_id}); !r)
          return std::unexpected(r.error());
        return Result{RefreshOutcome::already_used, ref};
      }
      outcome = RefreshOutcome::reused_within_interval;
    } else if (auto r = exec(db_, "UPDATE refresh_tokens SET revoked_at = ? WHERE token_hash = ?", {now, old_hash});
               !r) {
      return std::unexpected(r.error());
    }
    if (auto r = exec(db_, "INSERT INTO refresh_tokens (token_hash, session_id, user_id, created_at) VALUES (?,?,?,?)",
                      {new_hash, ref.session_id, ref.user_id, now});
        !r)
      return std::unexpected(r.error());
    return Result{outcome, ref};
  });
}

std::expected<bool, std::string> Store::session_active(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT 1 FROM sessions WHERE id = ? AND revoked_at IS NULL", {session_id});
  auto rc = s.step();
  if (!rc) return std::unexpected(rc.error());
  return *rc == SQLITE_ROW;
}

std::expected<void, std::string> Store::revoke_sessions(const std::string& user_id, const std::string& session_id,
                                                        const std::string& scope, std::int64_t now) {
  std::lock_guard lock(mutex_);
  if (scope == "local")
    return exec(db_, "UPDATE sessions SET revoked_at = ? WHERE id = ? AND user_id = ? AND revoked_at IS NULL",
                {now, session_id, user_id});
  if (scope == "others")
    return exec(db_, "UPDATE sessions SET revoked_at = ? WHERE user_id = ? AND id <> ? AND revoked_at IS NULL",
                {now, user_id, session_id});
  return exec(db_, "UPDATE sessions SET revoked_at = ? WHERE user_id = ? AND revoked_at IS NULL", {now, user_id});
}

std::expected<void, std::string> Store::save_auth_code(const std::string& code_hash, const AuthCode& code,
                                                       std::int64_t now) {
  std::lock_guard lock(mutex_);
  return exec(db_,
              "INSERT INTO auth_codes (code_hash, user_id, code_challenge, method, created_at, expires_at) "
              "VALUES (?,?,?,?,?,?)",
              {code_hash, code.user_id, code.code_challenge, code.method, now, code.expires_at});
}

std::expected<std::optional<AuthCode>, std::string> Store::take_auth_code(const std::string& code_hash) {
  std::lock_guard lock(mutex_);
  return transaction<std::optional<AuthCode>>(db_, [&]() -> std::expected<std::optional<AuthCode>, std::string> {
    Statement s(db_, "SELECT user_id, code_challenge, method, expires_at FROM auth_codes WHERE code_hash = ?",
                {code_hash});
    auto rc = s.step();
    if (!rc) return std::unexpected(rc.error());
    if (*rc != SQLITE_ROW) return std::optional<AuthCode>{};
    AuthCode code{s.text(0), s.text(1), s.text(2), s.integer(3)};
    if (auto r = exec(db_, "DELETE FROM auth_codes WHERE code_hash = ?", {code_hash}); !r)
      return std::unexpected(r.error());
    return std::optional<AuthCode>(code);
  });
}

}  // namespace velto::service
