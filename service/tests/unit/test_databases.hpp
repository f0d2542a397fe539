// The databases the store-backed tests run against: a fresh SQLite file, and a
// fresh schema on the PostgreSQL server named by VELTO_TEST_POSTGRES_URL (the
// service suite starts one; without it those cases are skipped).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "storage/database.hpp"

namespace velto::service::testing {

inline const std::vector<std::string> kBackends = {"sqlite", "postgresql"};

// An empty database of one backend for one test; removed on destruction.
class TestDatabase {
 public:
  explicit TestDatabase(const std::string& backend);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // Empty when the backend cannot be had here (the reason is in skip_reason()).
  bool available() const { return skip_reason_.empty(); }
  const std::string& skip_reason() const { return skip_reason_; }
  // Settings that open this database; every open sees the same data.
  DatabaseSettings settings(std::size_t pool_size = 4) const;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::string backend_;
  std::filesystem::path dir_;
  std::string postgres_url_;  // with this test's schema as search path
  std::string schema_;
  std::string server_url_;
  std::string skip_reason_;
};

}  // namespace velto::service::testing
