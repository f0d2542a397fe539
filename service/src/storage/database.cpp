#include "storage/database.hpp"

#include <charconv>
#include <regex>

#include "storage/migrations.hpp"

namespace velto::service {

std::int64_t SqlRows::integer(std::size_t row, std::size_t column) const {
  return optional_integer(row, column).value_or(0);
}

std::optional<std::int64_t> SqlRows::optional_integer(std::size_t row, std::size_t column) const {
  const auto& value = rows_.at(row).at(column);
  if (!value) return std::nullopt;
  std::int64_t number = 0;
  std::from_chars(value->data(), value->data() + value->size(), number);
  return number;
}

std::string redact_database_url(std::string_view url) {
  std::string text(url);
  // URI form: scheme://user:password@host
  static const std::regex uri_password(R"(^([a-z]+://[^:/@]*:)[^@]*@)");
  text = std::regex_replace(text, uri_password, "$1***@");
  // key=value form and URI query parameters
  static const std::regex keyword_password(R"((password\s*=\s*)('[^']*'|[^\s&]*))");
  return std::regex_replace(text, keyword_password, "$1***");
}

std::expected<std::unique_ptr<Database>, std::string> open_database(const DatabaseSettings& settings) {
  std::expected<std::unique_ptr<Database>, std::string> db = std::unexpected(std::string());
  if (settings.url.empty()) {
    db = open_sqlite(settings.sqlite_path);
  } else if (settings.url.starts_with("postgres://") || settings.url.starts_with("postgresql://")) {
    db = open_postgres(settings.url, settings.pool_size);
  } else {
    return std::unexpected("database_url must start with postgresql:// (or be empty for SQLite in data_dir)");
  }
  if (!db) return db;
  if (auto migrated = migrate(**db); !migrated) return std::unexpected(migrated.error());
  return db;
}

}  // namespace velto::service
