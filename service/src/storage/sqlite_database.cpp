// SQLite: one connection to one file, shared by the node's threads under a
// mutex (SQLite serialises writers anyway). WAL journal, foreign keys on.
#include <sqlite3.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "storage/database.hpp"

namespace velto::service {
namespace {

// Bounds both SQLite's busy handler and the WAL retry loop in open_sqlite, which makes at most
// 5000 / 10 = 500 retries.
constexpr int kBusyTimeoutMs = 5000;
constexpr int kBusyRetryMs = 10;

// Reads the error state the last call left on the handle, so it must run before another SQLite
// call overwrites it. A broken foreign key or NOT NULL constraint gives failed, not duplicate.
SqlError sqlite_error(sqlite3* db, std::string_view context) {
  const int code = sqlite3_extended_errcode(db);
  SqlErrorKind kind = (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY)
                          ? SqlErrorKind::duplicate
                          : SqlErrorKind::failed;
  return {kind, std::string(context) + ": " + sqlite3_errmsg(db)};
}

class SqliteConnection final : public SqlConnection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  ~SqliteConnection() override { sqlite3_close(db_); }

  std::expected<SqlRows, SqlError> query(std::string_view sql, const std::vector<SqlValue>& params) override {
    sqlite3_stmt* stmt = nullptr;
    // The explicit length lets sql lack a terminating NUL. With no tail pointer, text after the
    // first statement is ignored; several statements need run_script.
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
      return std::unexpected(sqlite_error(db_, "Prepare failed"));
    // Finalizes the statement on every return below; sqlite3_close refuses a handle that still has
    // live statements.
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> guard(stmt, &sqlite3_finalize);
    for (std::size_t i = 0; i < params.size(); ++i) {
      // SQLite numbers parameters from 1, so params[0] binds to index 1.
      const int index = static_cast<int>(i + 1);
      int rc = SQLITE_OK;
      if (auto* n = std::get_if<std::int64_t>(&params[i]))
        rc = sqlite3_bind_int64(stmt, index, *n);
      else if (auto* s = std::get_if<std::string>(&params[i]))
        rc = sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
      else
        rc = sqlite3_bind_null(stmt, index);
      if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, "Bind failed"));
    }
    SqlRows rows;
    const int columns = sqlite3_column_count(stmt);
    while (true) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return std::unexpected(sqlite_error(db_, "Statement failed"));
      std::vector<std::optional<std::string>> row;
      for (int c = 0; c < columns; ++c) {
        // Tested first because the text of a NULL column is a null pointer, which std::string
        // cannot take.
        if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
          row.emplace_back(std::nullopt);
        } else {
          // Numbers come back as text, 42 as "42". This call precedes the byte count so that the
          // count is that of the converted text.
          auto* text = sqlite3_column_text(stmt, c);
          row.emplace_back(std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt, c)));
        }
      }
      rows.add_row(std::move(row));
    }
    rows.affected = sqlite3_changes(db_);
    return rows;
  }

  std::expected<void, SqlError> run_script(std::string_view sql) override {
    char* message = nullptr;
    // sqlite3_exec needs a terminated string, which a string_view does not promise.
    const std::string text(sql);
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      SqlError error{SqlErrorKind::failed, message ? message : "unknown error"};
      sqlite3_free(message);
      return std::unexpected(error);
    }
    return {};
  }

  SqlDialect dialect() const override { return SqlDialect::sqlite; }

 private:
  sqlite3* db_;
};

class SqliteDatabase final : public Database {
 public:
  explicit SqliteDatabase(std::unique_ptr<SqliteConnection> connection) : connection_(std::move(connection)) {}
  SqlDialect dialect() const override { return SqlDialect::sqlite; }

  // The body runs with the mutex held, and the mutex is not recursive: it must use the connection
  // it is given and not call back into this database.
  std::expected<void, SqlError> with_connection(const Body& body) override {
    std::lock_guard lock(mutex_);
    return body(*connection_);
  }

  std::expected<void, SqlError> transaction(const Body& body) override {
    std::lock_guard lock(mutex_);
    // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and
    // not halfway through a body that reads before it writes.
    if (auto begun = connection_->query("BEGIN IMMEDIATE", {}); !begun) return std::unexpected(begun.error());
    auto result = body(*connection_);
    if (!result) {
      (void)connection_->query("ROLLBACK", {});
      return result;
    }
    // A failed COMMIT can leave the transaction open, and the next BEGIN would then fail, hence
    // the rollback. The commit's error was copied before the rollback could replace it.
    if (auto committed = connection_->query("COMMIT", {}); !committed) {
      (void)connection_->query("ROLLBACK", {});
      return std::unexpected(committed.error());
    }
    return {};
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<SqliteConnection> connection_;
};

}  // namespace

std::expected<std::unique_ptr<Database>, std::string> open_sqlite(const std::filesystem::path& path) {
  std::error_code ec;
  // The result is ignored: if the directory is still absent, the open below fails and reports it.
  std::filesystem::create_directories(path.parent_path(), ec);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    // A failed open still yields a handle unless memory ran out; it holds the message and must be
    // closed.
    std::string error = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return std::unexpected("Cannot open database " + path.string() + ": " + error);
  }
  sqlite3_extended_result_codes(db, 1);
  // From here the connection owns the handle, so the early return below closes it.
  auto connection = std::make_unique<SqliteConnection>(db);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA foreign_keys=ON"}) {
    // Nodes that start together race to switch a new file to WAL. SQLite
    // answers SQLITE_BUSY at once, without its busy handler, to a connection
    // that would otherwise deadlock upgrading its lock: retry within the
    // same bound the busy handler has.
    auto done = connection->run_script(pragma);
    // Extended codes are on, so the mask recovers the primary code: SQLITE_BUSY_RECOVERY is 261,
    // and 261 & 0xff is 5, SQLITE_BUSY. Other errors are not retried.
    for (int waited = 0; !done && (sqlite3_errcode(db) & 0xff) == SQLITE_BUSY && waited < kBusyTimeoutMs;
         waited += kBusyRetryMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kBusyRetryMs));
      done = connection->run_script(pragma);
    }
    if (!done) return std::unexpected("Cannot prepare database " + path.string() + ": " + done.error().message);
  }
  return std::make_unique<SqliteDatabase>(std::move(connection));
}

}  // namespace velto::service
