// Rate limits on the sign-in routes (on each store backend) and the client
// address they are counted against.
#include <gtest/gtest.h>

#include "auth/rate_limiter.hpp"
#include "http/client_address.hpp"
#include "http/parsed_request.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include "test_databases.hpp"

namespace velto::service {
namespace {

// Each case's head goes through the request parser the server uses, so the
// lines a client and its balancers send reach client_address as they arrive.
HttpRequest parsed(const std::string& peer, const std::string& header_lines) {
  // Content-Length is glued straight onto header_lines, so each line a case passes must end in its
  // own CRLF, and an empty string adds no line. A length of 0 completes the message at the end of
  // the head.
  const std::string text = "POST /auth/v1/resend HTTP/1.1\r\nHost: x\r\n" + header_lines + "Content-Length: 0\r\n\r\n";
  boost::beast::http::request_parser<boost::beast::http::string_body> parser;
  boost::beast::error_code ec;
  // One put of the whole text has to be enough, which is_done confirms below; release then hands
  // the finished message over for conversion, together with the peer address that a socket would
  // have supplied.
  parser.put(boost::asio::buffer(text), ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(parser.is_done());
  return to_http_request(parser.release(), peer);
}

TEST(ClientAddress, OnlyTrustedBalancersMayNameTheClient) {
  const std::vector<std::string> balancers = {"127.0.0.2", "10.0.0.2", "2001:db8::b"};
  struct Case {
    const char* why;
    const char* peer;
    const char* lines;
    const char* client;
  };
  const Case cases[] = {
      {"a direct client", "203.0.113.9", "", "203.0.113.9"},
      {"an untrusted peer cannot name another address", "203.0.113.9", "X-Forwarded-For: 198.51.100.1\r\n",
       "203.0.113.9"},
      {"the balancer names the client", "127.0.0.2", "X-Forwarded-For: 198.51.100.1\r\n", "198.51.100.1"},
      {"what the client wrote stays before the real hop", "127.0.0.2", "X-Forwarded-For: 6.6.6.6, 198.51.100.1\r\n",
       "198.51.100.1"},
      {"the balancer adds a line of its own after the client's", "127.0.0.2",
       "X-Forwarded-For: 6.6.6.6\r\nX-Forwarded-For: 198.51.100.1\r\n", "198.51.100.1"},
      {"several forged lines and commas, then the balancer's line", "127.0.0.2",
       "x-forwarded-for: 6.6.6.6, 7.7.7.7\r\nX-Forwarded-For: 8.8.8.8\r\nX-FORWARDED-FOR: 198.51.100.1\r\n",
       "198.51.100.1"},
      {"other headers between the lines", "127.0.0.2",
       "X-Forwarded-For: 6.6.6.6\r\nAccept: */*\r\nX-Forwarded-For: 198.51.100.1\r\n", "198.51.100.1"},
      {"a forged balancer address is only a client's word", "127.0.0.2",
       "X-Forwarded-For: 10.0.0.2\r\nX-Forwarded-For: 198.51.100.1\r\n", "198.51.100.1"},
      {"two balancers in a row, each with its own line", "127.0.0.2",
       "X-Forwarded-For: 6.6.6.6\r\nX-Forwarded-For: 198.51.100.1\r\nX-Forwarded-For: 10.0.0.2\r\n", "198.51.100.1"},
      {"spaces and tabs around entries, an empty entry to the left", "127.0.0.2",
       "X-Forwarded-For: ,\t 6.6.6.6 ,\t198.51.100.1\t, 10.0.0.2 \r\n", "198.51.100.1"},
      {"an IPv6 client", "127.0.0.2", "X-Forwarded-For: 2001:DB8:0:0::7\r\n", "2001:db8::7"},
      {"an IPv6 client in brackets with a port", "127.0.0.2", "X-Forwarded-For: [2001:db8::7]:4711\r\n", "2001:db8::7"},
      {"an IPv4 client with a port", "127.0.0.2", "X-Forwarded-For: 198.51.100.1:4711\r\n", "198.51.100.1"},
      {"an IPv6 balancer", "2001:db8::b", "X-Forwarded-For: 198.51.100.1\r\n", "198.51.100.1"},
      {"an IPv4 balancer on an IPv6 socket", "::ffff:127.0.0.2", "X-Forwarded-For: 198.51.100.1\r\n", "198.51.100.1"},
      {"an IPv4-mapped client is its IPv4 address", "127.0.0.2", "X-Forwarded-For: ::ffff:198.51.100.1\r\n",
       "198.51.100.1"},
      {"the balancer's own request", "127.0.0.2", "", "127.0.0.2"},
      {"an empty hop stops at the balancer", "127.0.0.2", "X-Forwarded-For: 6.6.6.6, \r\n", "127.0.0.2"},
      {"garbage from the balancer stops at it", "127.0.0.2", "X-Forwarded-For: 6.6.6.6\r\nX-Forwarded-For: unknown\r\n",
       "127.0.0.2"},
      {"a name is not an address", "127.0.0.2", "X-Forwarded-For: client.example.com\r\n", "127.0.0.2"},
      {"a bad port is garbage", "127.0.0.2", "X-Forwarded-For: 198.51.100.1:http\r\n", "127.0.0.2"},
      {"garbage behind the real hop is never read", "127.0.0.2",
       "X-Forwarded-For: <script>, 999.1.1.1\r\nX-Forwarded-For: 198.51.100.1\r\n", "198.51.100.1"},
      {"an overlong entry is garbage", "127.0.0.2",
       "X-Forwarded-For: 1111:2222:3333:4444:5555:6666:7777:8888:9999:aaaa:bbbb:cccc:dddd:eeee\r\n", "127.0.0.2"},
      {"a chain of balancers only: the first one", "127.0.0.2", "X-Forwarded-For: 10.0.0.2, 2001:db8::b\r\n",
       "10.0.0.2"},
      {"all trusted, on several lines", "127.0.0.2", "X-Forwarded-For: 2001:db8::b\r\nX-Forwarded-For: 10.0.0.2\r\n",
       "2001:db8::b"},
  };
  // The comparison is of plain text, so client_address must also return one spelling per address:
  // 2001:DB8:0:0::7 has to come out as 2001:db8::7, or one client could be counted under several
  // keys.
  for (const auto& c : cases) EXPECT_EQ(client_address(parsed(c.peer, c.lines), balancers), c.client) << c.why;
  EXPECT_EQ(client_address(parsed("127.0.0.2", "X-Forwarded-For: 198.51.100.1\r\n"), {}), "127.0.0.2")
      << "no balancer is trusted by default";
  // The mirror of the case with a mapped peer: here the configured entry is mapped and the peer is
  // plain, so both sides have to be normalised before they are compared.
  EXPECT_EQ(client_address(parsed("127.0.0.2", "X-Forwarded-For: 198.51.100.1\r\n"), {"::ffff:127.0.0.2"}),
            "198.51.100.1")
      << "a balancer configured in its IPv4-mapped form";
}

class RateLimiterTest : public ::testing::TestWithParam<std::string> {
 protected:
  // A skip or a failed assertion here returns at once and keeps the test body from running, so a
  // body can rely on store_ being open.
  void SetUp() override {
    database_ = std::make_unique<testing::TestDatabase>(GetParam());
    if (!database_->available()) GTEST_SKIP() << database_->skip_reason();
    auto store = Store::open(database_->settings());
    ASSERT_TRUE(store) << store.error();
    store_ = std::move(*store);
  }
  // The limiters share *store_ and read now_ through the lambda at the time of each call. Several
  // of them therefore act as nodes on one database, and moving now_ moves the clock of them all.
  RateLimiter limiter(RateLimits limits) {
    return RateLimiter(*store_, limits, [this] { return now_; });
  }

  // Members are destroyed in reverse order, so the store declared below closes before its database
  // goes away.
  std::unique_ptr<testing::TestDatabase> database_;
  std::unique_ptr<Store> store_;
  // Seconds, moved by hand in the tests. The start is a multiple of both 60 and 3600, so a window
  // aligned to the clock and one that begins with the first attempt end at the same moment.
  std::int64_t now_ = 1'800'000'000;
};

TEST_P(RateLimiterTest, AttemptsOverALimitWaitForTheWindowToEnd) {
  RateLimits limits;
  // Four attempts per address, two per account, in a window of 60 seconds.
  limits.sign_in = {4, 2, 60};
  auto node_a = limiter(limits), node_b = limiter(limits);  // two nodes on one database
  EXPECT_TRUE(node_a.admit(LimitedAction::sign_in, "198.51.100.1", "Ada@Example.com"));
  now_ += 10;
  EXPECT_TRUE(node_b.admit(LimitedAction::sign_in, "198.51.100.2", "ada@example.com"));
  // The three spellings of the address differ in letter case and count as one account. This
  // attempt comes from a new client address, so the account's limit of 2 is what refuses it. The
  // window opened 10 seconds ago, which leaves 50 to wait.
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
  // An account not used before, so the refusal of this fifth attempt can come from the address
  // alone.
  auto fifth = node_a.admit(LimitedAction::sign_in, "198.51.100.1", "margaret@example.com");
  ASSERT_FALSE(fifth) << "the address's limit";
  EXPECT_EQ(fifth.error().retry_after_seconds, 50);

  EXPECT_TRUE(node_a.admit(LimitedAction::sign_up, "198.51.100.1", "ada@example.com")) << "actions count apart";
  // The clock now stands exactly 60 seconds after the start. That second already belongs to the
  // new window, for the address and for the account, both of which were used up.
  now_ += 50;
  EXPECT_TRUE(node_b.admit(LimitedAction::sign_in, "198.51.100.1", "ada@example.com")) << "a new window";
}

TEST_P(RateLimiterTest, ZeroMeansNoLimitAndMailActionsSaySo) {
  RateLimits limits;
  // Both limits are off, so 50 attempts by one account from one address within the same second
  // must all pass.
  limits.sign_in = {0, 0, 60};
  // Zero switches off one limit without touching the other: the address is unlimited here, while
  // the account gets one mail per hour.
  limits.resend = {0, 1, 3600};
  auto node = limiter(limits);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(node.admit(LimitedAction::sign_in, "198.51.100.1", "a@example.com"));
  EXPECT_TRUE(node.admit(LimitedAction::resend, "198.51.100.1", "a@example.com"));
  // The clock has not moved since the first mail, so the wait is the full window of 3600 seconds.
  // The error code also differs from the one for sign-in attempts.
  auto again = node.admit(LimitedAction::resend, "198.51.100.1", "a@example.com");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "over_email_send_rate_limit");
  EXPECT_EQ(again.error().retry_after_seconds, 3600);
}

// Runs each TEST_P above once per entry of kBackends; a backend that is not available shows up as
// skipped.
INSTANTIATE_TEST_SUITE_P(Stores, RateLimiterTest, ::testing::ValuesIn(testing::kBackends));

}  // namespace
}  // namespace velto::service
