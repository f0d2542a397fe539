/*
 * Turns each operation on users, sessions, tokens, codes and counters into parameterised SQL and
 * maps the rows back to records. Single statements go through one helper that borrows a
 * connection, while session creation and token rotation use a transaction because they touch
 * several rows. Both routes reduce database errors to text, with "duplicate" as the one value
 * callers can test for. Lookups tell a failure from an absence: an error means that the query
 * failed, an empty optional that nothing matched. Times are passed in by the caller, so the code
 * here never reads a clock.
 */
#include "auth/store.hpp"

namespace velto::service {
namespace {

// The order matters: read_user picks columns by position, so a column added or moved here needs
// the same change there.
constexpr const char* kUserColumns =
    "id, email, password_hash, user_metadata, email_confirmed_at, confirmation_sent_at, created_at, updated_at, "
    "last_sign_in_at";

UserRecord read_user(const SqlRows& rows, std::size_t r) {
  UserRecord u;
  u.id = rows.text(r, 0);
  u.email = rows.text(r, 1);
  u.password_hash = rows.text(r, 2);
  u.user_metadata = rows.text(r, 3);
  u.email_confirmed_at = rows.optional_integer(r, 4);
  u.confirmation_sent_at = rows.optional_integer(r, 5);
  u.created_at = rows.integer(r, 6);
  u.updated_at = rows.integer(r, 7);
  u.last_sign_in_at = rows.optional_integer(r, 8);
  return u;
}

SqlValue optional_value(const std::optional<std::int64_t>& v) { return v ? SqlValue(*v) : SqlValue(nullptr); }

// The store's error text: "duplicate" for a unique-key clash, else the message.
std::string error_text(const SqlError& e) { return e.kind == SqlErrorKind::duplicate ? "duplicate" : e.message; }

// Passes the value on only if the database work succeeded. Call it with an rvalue: an lvalue would
// make T a reference, which std::expected cannot hold.
template <typename T>
std::expected<T, std::string> finish(const std::expected<void, SqlError>& done, T&& value) {
  if (!done) return std::unexpected(error_text(done.error()));
  return std::forward<T>(value);
}

std::expected<void, std::string> finish(const std::expected<void, SqlError>& done) {
  if (!done) return std::unexpected(error_text(done.error()));
  return {};
}

// One statement on a connection of its own.
std::expected<SqlRows, std::string> run(Database& db, std::string_view sql, const std::vector<SqlValue>& params) {
  // Filled from inside the callback, since with_connection itself reports only success or failure.
  // The rows are moved out and so remain usable after the callback has ended.
  SqlRows rows;
  auto done = db.with_connection([&](SqlConnection& c) -> std::expected<void, SqlError> {
    auto result = c.query(sql, params);
    if (!result) return std::unexpected(result.error());
    rows = std::move(*result);
    return {};
  });
  if (!done) return std::unexpected(error_text(done.error()));
  return rows;
}

}  // namespace

std::expected<std::unique_ptr<Store>, std::string> Store::open(const std::filesystem::path& path) {
  return open(DatabaseSettings{.url = "", .sqlite_path = path});
}

std::expected<std::unique_ptr<Store>, std::string> Store::open(const DatabaseSettings& settings) {
  auto db = open_database(settings);
  if (!db) return std::unexpected(db.error());
  return std::make_unique<Store>(std::move(*db));
}

Store::~Store() = default;

std::expected<void, std::string> Store::create_user(const UserRecord& u, const std::string& confirmation_hash) {
  // An account without a pending confirmation stores NULL, not an empty string. SQL equality never
  // matches NULL, so confirm cannot find such a row by any token.
  SqlValue token = confirmation_hash.empty() ? SqlValue(nullptr) : SqlValue(confirmation_hash);
  auto done = run(*db_,
                  "INSERT INTO users (id, email, password_hash, user_metadata, email_confirmed_at, "
                  "confirmation_token_hash, confirmation_sent_at, created_at, updated_at) VALUES (?,?,?,?,?,?,?,?,?)",
                  {u.id, u.email, u.password_hash, u.user_metadata, optional_value(u.email_confirmed_at), token,
                   optional_value(u.confirmation_sent_at), u.created_at, u.updated_at});
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<std::optional<UserRecord>, std::string> Store::user_by_email(const std::string& email) {
  auto rows = run(*db_, std::string("SELECT ") + kUserColumns + " FROM users WHERE email = ?", {email});
  if (!rows) return std::unexpected(rows.error());
  // An unknown e-mail is a successful result holding an empty optional, so callers must check both
  // the expected and the optional.
  if (rows->empty()) return std::optional<UserRecord>{};
  return std::optional<UserRecord>(read_user(*rows, 0));
}

std::expected<std::optional<UserRecord>, std::string> Store::user_by_id(const std::string& id) {
  auto rows = run(*db_, std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?", {id});
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<UserRecord>{};
  return std::optional<UserRecord>(read_user(*rows, 0));
}

std::expected<void, std::string> Store::set_confirmation(const std::string& user_id, const std::string& token_hash,
                                                         std::int64_t now) {
  // Overwriting the hash makes any earlier link stop matching. An account that is already
  // confirmed is left untouched, and the call still reports success because the number of changed
  // rows is not examined.
  auto done = run(*db_,
                  "UPDATE users SET confirmation_token_hash = ?, confirmation_sent_at = ?, updated_at = ? "
                  "WHERE id = ? AND email_confirmed_at IS NULL",
                  {token_hash, now, now, user_id});
  if (!done) return std::unexpected(done.error());
  return {};
}

// Confirms and clears the token together, so following the link a second time matches no row. With
// now at 10000 and a maximum age of 3600, the mail must have been sent at 6400 or later. Unknown,
// expired and already used tokens all give an empty optional, so the caller cannot tell them
// apart.
std::expected<std::optional<std::string>, std::string> Store::confirm(const std::string& token_hash, std::int64_t now,
                                                                      std::int64_t max_age_seconds) {
  // One statement: two nodes following the same link cannot both confirm.
  auto rows = run(*db_,
                  "UPDATE users SET email_confirmed_at = ?, confirmation_token_hash = NULL, updated_at = ? "
                  "WHERE confirmation_token_hash = ? AND email_confirmed_at IS NULL AND confirmation_sent_at >= ? "
                  "RETURNING id",
                  {now, now, token_hash, now - max_age_seconds});
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<std::string>{};
  return std::optional<std::string>(rows->text(0, 0));
}

std::expected<void, std::string> Store::create_session(const std::string& session_id, const std::string& user_id,
                                                       const std::string& refresh_hash, std::int64_t now) {
  // The three statements belong together: the session, its first refresh token and the sign-in
  // time. Each error is returned at once, so no later statement runs after a failed one.
  return finish(db_->transaction([&](SqlConnection& c) -> std::expected<void, SqlError> {
    if (auto r = c.query("INSERT INTO sessions (id, user_id, created_at) VALUES (?,?,?)", {session_id, user_id, now});
        !r)
      return std::unexpected(r.error());
    if (auto r = c.query("INSERT INTO refresh_tokens (token_hash, session_id, user_id, created_at) VALUES (?,?,?,?)",
                         {refresh_hash, session_id, user_id, now});
        !r)
      return std::unexpected(r.error());
    if (auto r = c.query("UPDATE users SET last_sign_in_at = ? WHERE id = ?", {now, user_id}); !r)
      return std::unexpected(r.error());
    return {};
  }));
}

std::expected<std::pair<RefreshOutcome, SessionRef>, std::string> Store::rotate_refresh(const std::string& old_hash,
                                                                                        const std::string& new_hash,
                                                                                        std::int64_t now,
                                                                                        std::int64_t reuse_seconds) {
  using Result = std::pair<RefreshOutcome, SessionRef>;
  // Starts as not_found, so the early return below needs to set nothing. It lives outside the
  // callback because the transaction itself returns only success or an error.
  Result result{RefreshOutcome::not_found, {}};
  auto done = db_->transaction([&](SqlConnection& c) -> std::expected<void, SqlError> {
    // The token's row is locked until the end: the same token refreshed on two
    // nodes at once is rotated by one and seen as reused by the other.
    auto rows = c.query(std::string("SELECT r.session_id, r.user_id, r.revoked_at, s.revoked_at FROM refresh_tokens r "
                                    "JOIN sessions s ON s.id = r.session_id WHERE r.token_hash = ?") +
                            std::string(db_->for_update()),
                        {old_hash});
    if (!rows) return std::unexpected(rows.error());
    // Column 3 is the session's revocation time and column 2 the token's own. A token of an ended
    // session is reported as not_found, exactly like an unknown one, even if the token itself was
    // never revoked.
    if (rows->empty() || !rows->is_null(0, 3)) return {};
    SessionRef ref{rows->text(0, 0), rows->text(0, 1)};
    auto revoked_at = rows->optional_integer(0, 2);
    RefreshOutcome outcome = RefreshOutcome::rotated;
    if (revoked_at) {
      // With an interval of 10 and a token revoked at 100, use at 110 still passes, since 10 is
      // not greater than 10; use at 111 ends the session.
      if (now - *revoked_at > reuse_seconds) {
        // A refresh token used again long after it was replaced: treat the
        // session as stolen and end it.
        if (auto r = c.query("UPDATE sessions SET revoked_at = ? WHERE id = ?", {now, ref.session_id}); !r)
          return std::unexpected(r.error());
        // The callback returns success although the refresh is refused. The session's revocation
        // has to be kept, and the caller learns of the refusal from the outcome, not from an
        // error.
        result = {RefreshOutcome::already_used, ref};
        return {};
      }
      // The old token's revocation time is left as it was, so repeated use cannot stretch the
      // interval: it runs from the first rotation.
      outcome = RefreshOutcome::reused_within_interval;
    } else if (auto r = c.query("UPDATE refresh_tokens SET revoked_at = ? WHERE token_hash = ?", {now, old_hash}); !r) {
      return std::unexpected(r.error());
    }
    // Reached by a normal rotation and by a reuse within the interval. The second case therefore
    // leaves the session with more than one unrevoked refresh token, one for each caller.
    if (auto r = c.query("INSERT INTO refresh_tokens (token_hash, session_id, user_id, created_at) VALUES (?,?,?,?)",
                         {new_hash, ref.session_id, ref.user_id, now});
        !r)
      return std::unexpected(r.error());
    // Set only after the last statement has succeeded, so a rotated outcome always means that the
    // new hash was inserted.
    result = {outcome, ref};
    return {};
  });
  return finish(done, std::move(result));
}

std::expected<bool, std::string> Store::session_active(const std::string& session_id) {
  auto rows = run(*db_, "SELECT 1 FROM sessions WHERE id = ? AND revoked_at IS NULL", {session_id});
  if (!rows) return std::unexpected(rows.error());
  // An unknown session and a revoked one both give false; only a failed query gives an error.
  return !rows->empty();
}

std::expected<void, std::string> Store::revoke_sessions(const std::string& user_id, const std::string& session_id,
                                                        const std::string& scope, std::int64_t now) {
  std::expected<SqlRows, std::string> done;
  // Any scope other than "local" and "others" takes the last branch and ends all of the user's
  // sessions. Every branch filters on user_id, so a session id belonging to someone else changes
  // nothing, and on revoked_at, so the time of an earlier revocation is preserved.
  if (scope == "local")
    done = run(*db_, "UPDATE sessions SET revoked_at = ? WHERE id = ? AND user_id = ? AND revoked_at IS NULL",
               {now, session_id, user_id});
  else if (scope == "others")
    done = run(*db_, "UPDATE sessions SET revoked_at = ? WHERE user_id = ? AND id <> ? AND revoked_at IS NULL",
               {now, user_id, session_id});
  else
    done = run(*db_, "UPDATE sessions SET revoked_at = ? WHERE user_id = ? AND revoked_at IS NULL", {now, user_id});
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<void, std::string> Store::save_auth_code(const std::string& code_hash, const AuthCode& code,
                                                       std::int64_t now) {
  // Only the hash of the code is stored. The challenge and method are saved with it because
  // take_auth_code has to hand them back when the code is exchanged.
  auto done = run(*db_,
                  "INSERT INTO auth_codes (code_hash, user_id, code_challenge, method, created_at, expires_at) "
                  "VALUES (?,?,?,?,?,?)",
                  {code_hash, code.user_id, code.code_challenge, code.method, now, code.expires_at});
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<std::optional<AuthCode>, std::string> Store::take_auth_code(const std::string& code_hash) {
  // Deleting and reading in one statement: of two nodes taking the same code,
  // only one gets its row.
  auto rows =
      run(*db_, "DELETE FROM auth_codes WHERE code_hash = ? RETURNING user_id, code_challenge, method, expires_at",
          {code_hash});
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<AuthCode>{};
  // Expiry is not tested here: a code past its time that has not yet been swept is still returned,
  // and removed, with expires_at for the caller to compare.
  return std::optional<AuthCode>(AuthCode{rows->text(0, 0), rows->text(0, 1), rows->text(0, 2), rows->integer(0, 3)});
}

// Inserts the first hit or updates the existing row in one statement, so concurrent hits are not
// lost. Both CASE expressions see the row as it was before the update, so they agree on whether
// the window has ended. For a window of 60 that began at 1000, a hit at 1059 adds one, because
// 1000 is above 999; a hit at 1060 starts a new window with a count of 1.
std::expected<RateLimitHit, std::string> Store::hit_rate_limit(const std::string& bucket, std::int64_t now,
                                                               std::int64_t window_seconds) {
  auto rows = run(*db_,
                  "INSERT INTO rate_limits (bucket, window_start, hits) VALUES (?, ?, 1) "
                  "ON CONFLICT (bucket) DO UPDATE SET "
                  "hits = CASE WHEN rate_limits.window_start <= ? THEN 1 ELSE rate_limits.hits + 1 END, "
                  "window_start = CASE WHEN rate_limits.window_start <= ? THEN excluded.window_start "
                  "ELSE rate_limits.window_start END "
                  "RETURNING hits, window_start",
                  {bucket, now, now - window_seconds, now - window_seconds});
  if (!rows) return std::unexpected(rows.error());
  // The upsert should return its row whether it inserted or updated, so an empty result is treated
  // as an error and never read as zero hits.
  if (rows->empty()) return std::unexpected("rate limit counter gave no row");
  return RateLimitHit{rows->integer(0, 0), rows->integer(0, 1)};
}

std::expected<void, std::string> Store::remove_expired(std::int64_t now, std::int64_t stale_before) {
  // Counters are compared by when their window began, so the caller must subtract the longest
  // window from the current time. If this deletion fails, the codes are not touched in this call.
  if (auto r = run(*db_, "DELETE FROM rate_limits WHERE window_start < ?", {stale_before}); !r)
    return std::unexpected(r.error());
  // A code counts as expired in the very second of expires_at, hence the inclusive comparison.
  if (auto r = run(*db_, "DELETE FROM auth_codes WHERE expires_at <= ?", {now}); !r) return std::unexpected(r.error());
  return {};
}

}  // namespace velto::service
