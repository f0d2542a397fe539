#include "test_databases.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "auth/crypto.hpp"

namespace velto::service::testing {

TestDatabase::TestDatabase(const std::string& backend) : backend_(backend) {
  EXPECT_TRUE(init_crypto());
  const std::string id = random_token(6);
  dir_ = std::filesystem::temp_directory_path() / ("velto-store-" + id);
  std::filesystem::create_directories(dir_);
  if (backend_ != "postgresql") return;
  const char* url = std::getenv("VELTO_TEST_POSTGRES_URL");
  if (!url || !*url) {
    skip_reason_ = "VELTO_TEST_POSTGRES_URL is not set (scripts/suites/40-service.sh starts a server)";
    return;
  }
  server_url_ = url;
  schema_ = "t_";
  for (char c : id)
    schema_.push_back(std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_');
  auto admin = open_postgres(server_url_, 1);
  // A server was promised: not reaching it is a failure, not a skip.
  EXPECT_TRUE(admin) << admin.error();
  if (!admin) return;
  auto created = (*admin)->with_connection([&](SqlConnection& c) { return c.run_script("CREATE SCHEMA " + schema_); });
  EXPECT_TRUE(created) << created.error().message;
  postgres_url_ =
      server_url_ + (server_url_.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema_;
}

TestDatabase::~TestDatabase() {
  if (!schema_.empty()) {
    if (auto admin = open_postgres(server_url_, 1))
      (void)(*admin)->with_connection(
          [&](SqlConnection& c) { return c.run_script("DROP SCHEMA " + schema_ + " CASCADE"); });
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

DatabaseSettings TestDatabase::settings(std::size_t pool_size) const {
  if (backend_ == "postgresql") return {postgres_url_, {}, pool_size};
  return {"", dir_ / "velto-service.db", pool_size};
}

}  // namespace velto::service::testing
