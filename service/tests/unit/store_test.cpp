// The store on each backend: schema migrations (once, concurrently, refusing
// a newer schema) and the steps several nodes may run at the same moment.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "auth/crypto.hpp"
#include "auth/store.hpp"
#include "storage/migrations.hpp"
#include "test_databases.hpp"

namespace velto::service {
namespace {

class StoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    database_ = std::make_unique<testing::TestDatabase>(GetParam());
    if (!database_->available()) GTEST_SKIP() << database_->skip_reason();
  }

  // A node's own store on the shared database.
  std::unique_ptr<Store> open_node() {
    auto store = Store::open(database_->settings());
    EXPECT_TRUE(store) << store.error();
    return store ? std::move(*store) : nullptr;
  }

  // Runs `body(i)` on `threads` threads released at the same moment.
  template <typename F>
  static void at_once(int threads, F body) {
    std::barrier start(threads);
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i)
      running.emplace_back([&, i] {
        start.arrive_and_wait();
        body(i);
      });
    for (auto& t : running) t.join();
  }

  std::string add_user(Store& store, const std::string& email) {
    UserRecord user;
    user.id = new_uuid();
    user.email = email;
    user.password_hash = "not-a-real-hash";
    user.email_confirmed_at = user.created_at = user.updated_at = 1000;
    EXPECT_TRUE(store.create_user(user, ""));
    return user.id;
  }

  std::unique_ptr<testing::TestDatabase> database_;
};

std::vector<std::int64_t> all_versions() {
  std::vector<std::int64_t> versions;
  for (const auto& m : schema_migrations()) versions.push_back(m.version);
  return versions;
}

TEST_P(StoreTest, NodesStartingTogetherApplyEachMigrationOnce) {
  constexpr int kNodes = 4;
  std::vector<std::expected<std::unique_ptr<Store>, std::string>> nodes(kNodes);
  at_once(kNodes, [&](int i) { nodes[i] = Store::open(database_->settings(2)); });
  for (auto& node : nodes) ASSERT_TRUE(node) << node.error();

  auto versions = applied_migrations((*nodes[0])->database());
  ASSERT_TRUE(versions) << versions.error();
  EXPECT_EQ(*versions, all_versions());
  // Every node sees the same data at once.
  const std::string id = add_user(**nodes[1], "shared@example.com");
  auto found = (*nodes[3])->user_by_email("shared@example.com");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->id, id);
  // Opening again changes nothing.
  auto again = open_node();
  EXPECT_EQ(*applied_migrations(again->database()), all_versions());
}

TEST_P(StoreTest, ASchemaNewerThanTheServiceIsRefused) {
  auto store = open_node();
  ASSERT_TRUE(store);
  const auto known = schema_migrations();
  auto older = migrate(store->database(), known.first(1));
  ASSERT_FALSE(older);
  EXPECT_NE(older.error().find("newer than this service knows"), std::string::npos) << older.error();
  // A new migration is applied once, on top of the others.
  std::vector<Migration> extended(known.begin(), known.end());
  extended.push_back({known.back().version + 1, "test table", "CREATE TABLE extra_test (id TEXT PRIMARY KEY);"});
  ASSERT_TRUE(migrate(store->database(), extended));
  ASSERT_TRUE(migrate(store->database(), extended));
  EXPECT_EQ(applied_migrations(store->database())->back(), known.back().version + 1);
}

TEST_P(StoreTest, ASignInCodeIsTakenByOneNodeOnly) {
  auto a = open_node(), b = open_node();
  ASSERT_TRUE(a && b);
  const std::string user = add_user(*a, "code@example.com");
  for (int round = 0; round < 5; ++round) {
    const std::string hash = sha256_hex("code-" + std::to_string(round));
    ASSERT_TRUE(a->save_auth_code(hash, {user, std::string(43, 'c'), "s256", 2000}, 1000));
    std::atomic<int> taken = 0;
    at_once(8, [&](int i) {
      auto got = (i % 2 ? *a : *b).take_auth_code(hash);
      ASSERT_TRUE(got) << got.error();
      if (*got) {
        EXPECT_EQ((*got)->user_id, user);
        ++taken;
      }
    });
    EXPECT_EQ(taken, 1) << "round " << round;
  }
}

TEST_P(StoreTest, ARefreshTokenRotatesOnceWhenNodesRace) {
  auto a = open_node(), b = open_node();
  ASSERT_TRUE(a && b);
  const std::string user = add_user(*a, "refresh@example.com");
  ASSERT_TRUE(a->create_session("session-1", user, sha256_hex("r0"), 1000));
  std::atomic<int> rotated = 0, reused = 0;
  at_once(6, [&](int i) {
    auto got = (i % 2 ? *a : *b).rotate_refresh(sha256_hex("r0"), sha256_hex("r1-" + std::to_string(i)), 1001, 10);
    ASSERT_TRUE(got) << got.error();
    if (got->first == RefreshOutcome::rotated) ++rotated;
    if (got->first == RefreshOutcome::reused_within_interval) ++reused;
    EXPECT_EQ(got->second.session_id, "session-1");
  });
  EXPECT_EQ(rotated, 1);
  EXPECT_EQ(reused, 5);
}

TEST_P(StoreTest, RateLimitWindowsCountEveryNodesHits) {
  auto a = open_node(), b = open_node();
  ASSERT_TRUE(a && b);
  constexpr int kThreads = 6, kHitsEach = 5;
  at_once(kThreads, [&](int i) {
    for (int h = 0; h < kHitsEach; ++h) ASSERT_TRUE((i % 2 ? *a : *b).hit_rate_limit("sign_in:x", 1000, 60));
  });
  auto next = a->hit_rate_limit("sign_in:x", 1059, 60);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->hits, kThreads * kHitsEach + 1);
  EXPECT_EQ(next->window_start, 1000);
  EXPECT_EQ(b->hit_rate_limit("sign_in:other", 1059, 60)->hits, 1) << "buckets count apart";

  auto fresh = b->hit_rate_limit("sign_in:x", 1060, 60);
  EXPECT_EQ(fresh->hits, 1) << "a hit after the window starts a new one";
  EXPECT_EQ(fresh->window_start, 1060);

  ASSERT_TRUE(a->remove_expired(1100, 1060));
  EXPECT_EQ(a->hit_rate_limit("sign_in:other", 1100, 60)->hits, 1) << "stale counters are removed";
  EXPECT_EQ(a->hit_rate_limit("sign_in:x", 1100, 60)->hits, 2) << "live counters are kept";
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::ValuesIn(testing::kBackends));

// A database written before the schema had versions adopts them and keeps its data.
TEST(SqliteStore, ADatabaseFromBeforeMigrationsKeepsItsAccounts) {
  testing::TestDatabase database("sqlite");
  const auto path = database.settings().sqlite_path;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const char* old_schema = R"sql(
    CREATE TABLE users (id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL,
      user_metadata TEXT NOT NULL DEFAULT '{}', email_confirmed_at INTEGER, confirmation_token_hash TEXT,
      confirmation_sent_at INTEGER, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, last_sign_in_at INTEGER);
    CREATE TABLE sessions (id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
      created_at INTEGER NOT NULL, revoked_at INTEGER);
    CREATE TABLE refresh_tokens (token_hash TEXT PRIMARY KEY, session_id TEXT NOT NULL, user_id TEXT NOT NULL,
      created_at INTEGER NOT NULL, revoked_at INTEGER);
    CREATE TABLE auth_codes (code_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL, code_challenge TEXT NOT NULL,
      method TEXT NOT NULL, created_at INTEGER NOT NULL, expires_at INTEGER NOT NULL);
    INSERT INTO users (id, email, password_hash, created_at, updated_at) VALUES ('u1', 'old@example.com', 'h', 1, 1);
  )sql";
  ASSERT_EQ(sqlite3_exec(db, old_schema, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  auto store = Store::open(path);
  ASSERT_TRUE(store) << store.error();
  auto user = (*store)->user_by_email("old@example.com");
  ASSERT_TRUE(user && *user);
  EXPECT_EQ((*user)->id, "u1");
  EXPECT_EQ(*applied_migrations((*store)->database()), all_versions());
  EXPECT_TRUE((*store)->hit_rate_limit("b", 1, 60));
}

TEST(DatabaseUrl, PasswordsAreRedacted) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      {"postgresql://velto:s3cret@db.example:5432/velto", "postgresql://velto:***@db.example:5432/velto"},
      {"postgresql://db.example/velto?password=s3cret&sslmode=require",
       "postgresql://db.example/velto?password=***&sslmode=require"},
      {"postgresql://velto@db.example/velto", "postgresql://velto@db.example/velto"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_database_url(c.url), c.shown);
}

}  // namespace
}  // namespace velto::service
