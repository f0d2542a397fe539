// The schema as a numbered list of migrations, applied at start. Each one runs
// once per database (recorded in schema_migrations); all of them run in one
// transaction under a lock, so nodes starting at the same moment apply each
// migration exactly once and none serves before the schema is complete.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "storage/database.hpp"

namespace velto::service {

struct Migration {
  std::int64_t version;
  const char* name;
  const char* sql;  // statements valid in both SQLite and PostgreSQL
};

std::span<const Migration> schema_migrations();

// Applies the missing migrations of `migrations` (the schema's by default).
// Fails when the database already has a version this service does not know.
std::expected<void, std::string> migrate(Database& db, std::span<const Migration> migrations = schema_migrations());

// The versions recorded in the database, ascending.
std::expected<std::vector<std::int64_t>, std::string> applied_migrations(Database& db);

}  // namespace velto::service
