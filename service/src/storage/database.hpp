// The SQL database under the store: SQLite (one file, the default for one
// machine) or PostgreSQL (shared by every node behind a load balancer). SQL is
// written once, with `?` placeholders; each backend binds the values as
// parameters, never as text of the statement.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velto::service {

using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string>;

// What the store needs to tell apart among failures.
enum class SqlErrorKind { failed, duplicate /* unique constraint */ };

struct SqlError {
  SqlErrorKind kind = SqlErrorKind::failed;
  std::string message;
};

// A query's result: every value as text (integers in decimal), NULL as nullopt.
class SqlRows {
 public:
  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  bool is_null(std::size_t row, std::size_t column) const { return !rows_.at(row).at(column); }
  std::string text(std::size_t row, std::size_t column) const { return rows_.at(row).at(column).value_or(""); }
  std::int64_t integer(std::size_t row, std::size_t column) const;
  std::optional<std::int64_t> optional_integer(std::size_t row, std::size_t column) const;

  void add_row(std::vector<std::optional<std::string>> row) { rows_.push_back(std::move(row)); }
  std::int64_t affected = 0;  // rows changed by INSERT/UPDATE/DELETE

 private:
  std::vector<std::vector<std::optional<std::string>>> rows_;
};

enum class SqlDialect { sqlite, postgresql };

// One open connection, used by one thread at a time.
class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  virtual std::expected<SqlRows, SqlError> query(std::string_view sql, const std::vector<SqlValue>& params = {}) = 0;
  // Several statements without parameters (schema changes).
  virtual std::expected<void, SqlError> run_script(std::string_view sql) = 0;
  virtual SqlDialect dialect() const = 0;
};

class Database {
 public:
  virtual ~Database() = default;
  virtual SqlDialect dialect() const = 0;

  // Runs `body` on a connection of its own, outside any transaction.
  using Body = std::function<std::expected<void, SqlError>(SqlConnection&)>;
  virtual std::expected<void, SqlError> with_connection(const Body& body) = 0;
  // Runs `body` in one transaction: committed when it succeeds, rolled back
  // when it fails. SQLite takes the write lock at the start (BEGIN IMMEDIATE);
  // PostgreSQL runs at READ COMMITTED, so statements that must not interleave
  // lock their rows (`for_update()`) or change them in one statement.
  virtual std::expected<void, SqlError> transaction(const Body& body) = 0;

  // " FOR UPDATE" where the backend knows row locks, else "" (SQLite's
  // transactions already exclude each other).
  std::string_view for_update() const { return dialect() == SqlDialect::postgresql ? " FOR UPDATE" : ""; }
};

struct DatabaseSettings {
  std::string url;                    // "" : SQLite at sqlite_path; postgres:// or postgresql:// : PostgreSQL
  std::filesystem::path sqlite_path;  // the default one-machine database
  std::size_t pool_size = 8;          // PostgreSQL connections per node
};

// Opens the database named by the settings and brings its schema up to date.
std::expected<std::unique_ptr<Database>, std::string> open_database(const DatabaseSettings& settings);

std::expected<std::unique_ptr<Database>, std::string> open_sqlite(const std::filesystem::path& path);
std::expected<std::unique_ptr<Database>, std::string> open_postgres(const std::string& conninfo, std::size_t pool_size);

// A connection string with any password replaced by "***", for messages.
std::string redact_database_url(std::string_view url);

}  // namespace velto::service
