// PostgreSQL through libpq: a pool of connections per node, opened on demand
// up to the pool size; a thread that finds them all busy waits for one. A
// connection that broke is dropped and replaced by the next request.
#include <libpq-fe.h>

#include <condition_variable>
#include <mutex>

#include "storage/database.hpp"

namespace velto::service {
namespace {

// "?" placeholders become "$1", "$2", ...; quoted text is left alone.
std::string numbered_placeholders(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  int next = 1;
  char quote = 0;
  for (char c : sql) {
    if (quote) {
      if (c == quote) quote = 0;
      out.push_back(c);
    } else if (c == '\'' || c == '"') {
      quote = c;
      out.push_back(c);
    } else if (c == '?') {
      out += "$" + std::to_string(next++);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

SqlError result_error(PGconn* conn, PGresult* result, std::string_view context) {
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  SqlErrorKind kind = state && std::string_view(state) == "23505" ? SqlErrorKind::duplicate : SqlErrorKind::failed;
  std::string message = PQerrorMessage(conn);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return {kind, std::string(context) + ": " + message};
}

class PostgresConnection final : public SqlConnection {
 public:
  explicit PostgresConnection(PGconn* conn) : conn_(conn) {}
  ~PostgresConnection() override { PQfinish(conn_); }

  bool healthy() const { return PQstatus(conn_) == CONNECTION_OK; }

  std::expected<SqlRows, SqlError> query(std::string_view sql, const std::vector<SqlValue>& params) override {
    const std::string text = numbered_placeholders(sql);
    std::vector<std::string> storage(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (auto* n = std::get_if<std::int64_t>(&params[i])) {
        storage[i] = std::to_string(*n);
        values[i] = storage[i].c_str();
      } else if (auto* s = std::get_if<std::string>(&params[i])) {
        values[i] = s->c_str();
      }
    }
    PGresult* result =
        PQexecParams(conn_, text.c_str(), static_cast<int>(params.size()), nullptr, values.data(), nullptr, nullptr, 0);
    std::unique_ptr<PGresult, decltype(&PQclear)> guard(result, &PQclear);
    const auto status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
      return std::unexpected(result_error(conn_, result, "Statement failed"));
    SqlRows rows;
    const int count = PQntuples(result), columns = PQnfields(result);
    for (int r = 0; r < count; ++r) {
      std::vector<std::optional<std::string>> row;
      for (int c = 0; c < columns; ++c) {
        if (PQgetisnull(result, r, c))
          row.emplace_back(std::nullopt);
        else
          row.emplace_back(std::string(PQgetvalue(result, r, c), PQgetlength(result, r, c)));
      }
      rows.add_row(std::move(row));
    }
    const char* affected = PQcmdTuples(result);
    rows.affected = affected && *affected ? std::atoll(affected) : 0;
    return rows;
  }

  std::expected<void, SqlError> run_script(std::string_view sql) override {
    const std::string text(sql);
    PGresult* result = PQexec(conn_, text.c_str());
    std::unique_ptr<PGresult, decltype(&PQclear)> guard(result, &PQclear);
    const auto status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
      return std::unexpected(result_error(conn_, result, "Script failed"));
    return {};
  }

  SqlDialect dialect() const override { return SqlDialect::postgresql; }

 private:
  PGconn* conn_;
};

class PostgresDatabase final : public Database {
 public:
  PostgresDatabase(std::string conninfo, std::size_t pool_size)
      : conninfo_(std::move(conninfo)), pool_size_(std::max<std::size_t>(1, pool_size)) {}

  SqlDialect dialect() const override { return SqlDialect::postgresql; }

  std::expected<std::unique_ptr<PostgresConnection>, SqlError> connect() {
    PGconn* conn = PQconnectdb(conninfo_.c_str());
    if (!conn) return std::unexpected(SqlError{SqlErrorKind::failed, "Cannot connect to PostgreSQL: out of memory"});
    auto connection = std::make_unique<PostgresConnection>(conn);
    if (PQstatus(conn) != CONNECTION_OK) {
      std::string message = PQerrorMessage(conn);
      while (!message.empty() && message.back() == '\n') message.pop_back();
      return std::unexpected(SqlError{SqlErrorKind::failed, "Cannot connect to PostgreSQL: " + message});
    }
    // Schema statements' "already exists, skipping" notices are not news.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    return connection;
  }

  std::expected<void, SqlError> with_connection(const Body& body) override {
    auto connection = acquire();
    if (!connection) return std::unexpected(connection.error());
    auto result = body(**connection);
    release(std::move(*connection));
    return result;
  }

  std::expected<void, SqlError> transaction(const Body& body) override {
    auto connection = acquire();
    if (!connection) return std::unexpected(connection.error());
    PostgresConnection& c = **connection;
    std::expected<void, SqlError> result;
    if (auto begun = c.query("BEGIN", {}); !begun) {
      result = std::unexpected(begun.error());
    } else {
      result = body(c);
      if (result) {
        if (auto committed = c.query("COMMIT", {}); !committed) result = std::unexpected(committed.error());
      }
      if (!result) (void)c.query("ROLLBACK", {});
    }
    release(std::move(*connection));
    return result;
  }

 private:
  std::expected<std::unique_ptr<PostgresConnection>, SqlError> acquire() {
    {
      std::unique_lock lock(mutex_);
      available_.wait(lock, [&] { return !idle_.empty() || open_ < pool_size_; });
      if (!idle_.empty()) {
        auto connection = std::move(idle_.back());
        idle_.pop_back();
        return connection;
      }
      ++open_;  // reserve a slot, connect outside the lock
    }
    auto connection = connect();
    if (!connection) {
      std::lock_guard lock(mutex_);
      --open_;
      available_.notify_one();
    }
    return connection;
  }

  void release(std::unique_ptr<PostgresConnection> connection) {
    std::lock_guard lock(mutex_);
    if (connection->healthy())
      idle_.push_back(std::move(connection));
    else
      --open_;
    available_.notify_one();
  }

  std::string conninfo_;
  std::size_t pool_size_;
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<PostgresConnection>> idle_;
  std::size_t open_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<Database>, std::string> open_postgres(const std::string& conninfo,
                                                                    std::size_t pool_size) {
  auto db = std::make_unique<PostgresDatabase>(conninfo, pool_size);
  // Connect once now, so a wrong address or password stops the start.
  auto checked = db->with_connection([](SqlConnection&) -> std::expected<void, SqlError> { return {}; });
  if (!checked) return std::unexpected(checked.error().message);
  return db;
}

}  // namespace velto::service
