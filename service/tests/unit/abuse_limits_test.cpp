// Rate limits on the sign-in routes (on each store backend) and the client
// address they are counted against.
#include <gtest/gtest.h>

#include "auth/rate_limiter.hpp"
#include "http/client_address.hpp"
#include "test_databases.hpp"

namespace velto::service {
namespace {

TEST(ClientAddress, OnlyTrustedBalancersMayNameTheClient) {
  const std::vector<std::string> balancers = {"127.0.0.1", "10.0.0.2"};
  struct Case { const char* peer; const char* forwarded; const char* client; const char* why; };
  const Case cases[] = {
      {"203.0.113.9", "", "203.0.113.9", "a direct client"},
      {"203.0.113.9", "198.51.100.1", "203.0.113.9", "an untrusted peer cannot name another address"},
      {"127.0.0.1", "198.51.100.1", "198.51.100.1", "the balancer names the client"},
      {"127.0.0.1", "6.6.6.6, 198.51.100.1", "198.51.100.1", "what the client wrote stays before the real hop"},
      {"127.0.0.1", "198.51.100.1, 10.0.0.2", "198.51.100.1", "two balancers in a row"},
      {"::ffff:127.0.0.1", "198.51.100.1", "198.51.100.1", "an IPv4 balancer on an IPv6 socket"},
      {"127.0.0.1", "", "127.0.0.1", "the balancer's own request"},
      {"127.0.0.1", " , ", "127.0.0.1", "an empty hop"},
  };
  for (const auto& c : cases) EXPECT_EQ(client_address(c.peer, c.forwarded, balancers), c.client) << c.why;
  EXPECT_EQ(client_address("127.0.0.1", "198.51.100.1", {}), "127.0.0.1") << "no balancer is trusted by default";
}

class RateLimiterTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    database_ = std::make_unique<testing::TestDatabase>(GetParam());
    if (!database_->available()) GTEST_SKIP() << database_->skip_reason();
    auto store = Store::open(database_->settings());
    ASSERT_TRUE(store) << store.error();
    store_ = std::move(*store);
  }
  RateLimiter limiter(RateLimits limits) { return RateLimiter(*store_, limits, [this] { return now_; }); }

  std::unique_ptr<testing::TestDatabase> database_;
  std::unique_ptr<Store> store_;
  std::int64_t now_ = 1'800'000'000;
};

TEST_P(RateLimiterTest, AttemptsOverALimitWaitForTheWindowToEnd) {
  RateLimits limits;
  limits.sign_in = {4, 2, 60};
  auto node_a = limiter(limits), node_b = limiter(limits);  // two nodes on one database
  EXPECT_TRUE(node_a.admit(LimitedAction::sign_in, "198.51.100.1", "Ada@Example.com"));
  now_ += 10;
  EXPECT_TRUE(node_b.admit(LimitedAction::sign_in, "198.51.100.2", "ada@example.com"));
  auto third = node_a.admit(LimitedAction::sign_in, "198.51.100.3", "ADA@example.com");
  ASSERT_FALSE(third) << "the account's limit counts every node and address";
  EXPECT_EQ(third.error().status, 429);
  EXPECT_EQ(third.error().code, "over_request_rate_limit");
  EXPECT_EQ(third.error().retry_after_seconds, 50);

  EXPECT_TRUE(node_b.admit(LimitedAction::sign_in, "198.51.100.1", "grace@example.com"));
  auto address = node_a.admit(LimitedAction::sign_in, "198.51.100.1", "linus@example.com");
  EXPECT_TRUE(address) << "the address has its third attempt";
  auto fourth = node_b.admit(LimitedAction::sign_in, "198.51.100.1", "linus@example.com");
  EXPECT_TRUE(fourth);
  auto fifth = node_a.admit(LimitedAction::sign_in, "198.51.100.1", "margaret@example.com");
  ASSERT_FALSE(fifth) << "the address's limit";
  EXPECT_EQ(fifth.error().retry_after_seconds, 50);

  EXPECT_TRUE(node_a.admit(LimitedAction::sign_up, "198.51.100.1", "ada@example.com")) << "actions count apart";
  now_ += 50;
  EXPECT_TRUE(node_b.admit(LimitedAction::sign_in, "198.51.100.1", "ada@example.com")) << "a new window";
}

TEST_P(RateLimiterTest, ZeroMeansNoLimitAndMailActionsSaySo) {
  RateLimits limits;
  limits.sign_in = {0, 0, 60};
  limits.resend = {0, 1, 3600};
  auto node = limiter(limits);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(node.admit(LimitedAction::sign_in, "198.51.100.1", "a@example.com"));
  EXPECT_TRUE(node.admit(LimitedAction::resend, "198.51.100.1", "a@example.com"));
  auto again = node.admit(LimitedAction::resend, "198.51.100.1", "a@example.com");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "over_email_send_rate_limit");
  EXPECT_EQ(again.error().retry_after_seconds, 3600);
}

INSTANTIATE_TEST_SUITE_P(Stores, RateLimiterTest, ::testing::ValuesIn(testing::kBackends));

}  // namespace
}  // namespace velto::service
