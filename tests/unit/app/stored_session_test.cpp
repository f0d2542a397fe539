/*
 * Runs the upkeep of a stored sign-in session one pass at a time. A case stores a session item
 * under the service's address, calls keep_stored_session_once on a clock standing at kNow, then
 * reads the token store, the session store and the recorded refresh calls. The pass answers how
 * long to wait before the next look, or nullopt when there is nothing to keep. Fixture, command
 * registry and pass share one ProgramState, so what one step leaves there decides the next.
 */
#include "app/stored_session.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core_commands.hpp"
#include "app/startup.hpp"
#include "auth/session_store.hpp"
#include "platform/fake/headless_shell.hpp"
#include "platform/fake/manual_clock.hpp"
#include "platform/fake/no_desktop.hpp"
#include "support/temp_data_home.hpp"

namespace velto {
namespace {

using namespace std::chrono_literals;

const std::string kService = "http://127.0.0.1:54330";
constexpr std::int64_t kNow = 1'700'000'000;  // seconds; the manual clock's start

// The tokens are pasted in unescaped, so they must hold no quotes or backslashes; expires_at is a
// bare JSON number in seconds.
std::string session(const std::string& access, const std::string& refresh, std::int64_t expires_at) {
  return R"({"access_token":")" + access + R"(","refresh_token":")" + refresh + R"(","expires_at":)" +
         std::to_string(expires_at) + "}";
}

// The program's state on a manual clock, the service in use at kService, and
// a refresher that records its calls and answers what the case says.
class StoredSession : public ::testing::Test {
 protected:
  StoredSession() { state.service.set_service_config({kService, "service-key"}); }
  // The assertion leaves only this helper when storing fails; the calling test still goes on.
  void store(const std::string& item) {
    ASSERT_TRUE(state.sessions.set_item(kService, auth::session_key_for(kService), item));
  }
  // The returned function holds a copy of the answer but points to the fixture, so it must not
  // outlive the test. A repeated call gives the same answer again.
  SessionRefresher refresher(std::expected<std::string, std::string> answer) {
    return [this, answer](const std::string& base_url, const std::string& key, const std::string& refresh_token) {
      refreshes.push_back(base_url + " " + key + " " + refresh_token);
      return answer;
    };
  }

  // Members are built in this order and destroyed in reverse: the temporary data home comes before
  // the state and outlasts it, and app follows everything it is made from.
  velto::testing::TempDataHome home;
  ProgramState state;
  HeadlessShell shell;
  NoDesktop desktop;
  // The clock counts milliseconds while sessions expire in seconds, hence the factor of 1000.
  ManualClock clock{std::uint64_t(kNow) * 1000};
  EventBus events;
  App app = make_app(shell, desktop, clock, events, state);
  std::vector<std::string> refreshes;
};

TEST_F(StoredSession, AValidTokenGoesToTheTokenStoreAndTheNextLookIsBeforeItsExpiry) {
  store(session("access-1", "refresh-1", kNow + 3600));
  const SessionRefresher refresh = refresher(std::unexpected(std::string("not asked")));
  const auto next = keep_stored_session_once(app, &refresh);
  EXPECT_EQ(state.tokens.get_token(), "access-1");
  // The token has 3600 s left, so the next look falls kRefreshMargin earlier than that, in time to
  // renew it.
  EXPECT_EQ(next, std::chrono::milliseconds(3600s - kRefreshMargin));
  EXPECT_TRUE(refreshes.empty());
}

TEST_F(StoredSession, AnExpiringTokenIsRefreshedAndTheNewSessionStored) {
  struct Case {
    const char* name;
    std::int64_t expires_at;
  };
  for (const Case& c : {Case{"expired", kNow - 10}, Case{"within the margin", kNow + 30}}) {
    SCOPED_TRACE(c.name);
    // State outlives a round: without clearing, the second case would count two refreshes and
    // could pass on the first case's "new" token.
    refreshes.clear();
    state.tokens.clear_token();
    store(session("old", "refresh-1", c.expires_at));
    const SessionRefresher refresh = refresher(session("new", "refresh-2", kNow + 3600));
    // Zero means look again at once; that next pass works out the real wait from the new expiry.
    EXPECT_EQ(keep_stored_session_once(app, &refresh), 0ms);
    EXPECT_EQ(refreshes, std::vector<std::string>{kService + " service-key refresh-1"});
    EXPECT_EQ(state.tokens.get_token(), "new");
    // A newly built store shows that the replaced refresh token was really saved, not just held by
    // state.sessions.
    EXPECT_EQ(auth::session_tokens(*auth::SessionStore().session_item(kService))->refresh_token, "refresh-2");
  }
}

// At the start no refresh is made on the calling thread: the next look, due
// at once, is the keeper thread's.
TEST_F(StoredSession, WithoutARefresherAnExpiredTokenWaitsForTheNextLook) {
  store(session("old", "refresh-1", kNow - 10));
  EXPECT_EQ(keep_stored_session_once(app, nullptr), 0ms);
  EXPECT_FALSE(state.tokens.is_authenticated());
}

TEST_F(StoredSession, AFailedRefreshIsTriedAgainAndLeavesTheSessionStored) {
  store(session("old", "refresh-1", kNow - 10));
  // A refused call and an answer without tokens count as the same failure.
  for (const auto& answer : {std::expected<std::string, std::string>(std::unexpected(std::string("refused"))),
                             std::expected<std::string, std::string>(std::string(R"({"no":"token"})"))}) {
    const SessionRefresher refresh = refresher(answer);
    EXPECT_EQ(keep_stored_session_once(app, &refresh), std::chrono::milliseconds(kRefreshRetry));
    EXPECT_FALSE(state.tokens.is_authenticated());
    EXPECT_EQ(auth::session_tokens(*state.sessions.session_item(kService))->refresh_token, "refresh-1");
  }
}

// Nothing to keep: signed out, a session of another address, or the settings
// page's sign-in client holds the session (it refreshes it then).
TEST_F(StoredSession, NothingIsKeptWithoutASessionOrOnceAPageHoldsIt) {
  // This refresher would succeed, so an empty record at the end proves it was never asked.
  const SessionRefresher refresh = refresher(session("new", "refresh-2", kNow + 3600));
  EXPECT_EQ(keep_stored_session_once(app, &refresh), std::nullopt);
  // The session has already expired, so it would be refreshed if its address were not compared
  // with the service in use.
  ASSERT_TRUE(state.sessions.set_item("https://other.example", auth::session_key_for("https://other.example"),
                                      session("other", "r", kNow - 10)));
  EXPECT_EQ(keep_stored_session_once(app, &refresh), std::nullopt);
  store(session("old", "refresh-1", kNow - 10));
  state.sessions.hand_to_page();
  EXPECT_EQ(keep_stored_session_once(app, &refresh), std::nullopt);
  EXPECT_TRUE(refreshes.empty());
  EXPECT_FALSE(state.tokens.is_authenticated());
}

// The page's first read of the session (get_session_item) hands it over.
TEST_F(StoredSession, ThePagesReadOfTheSessionHandsItsRefreshOver) {
  Core core(shell, desktop, clock, state);
  register_core_commands(core.commands());
  shell.set_command_handler(core.commands().handler());
  store(session("access-1", "refresh-1", kNow - 10));
  // Reading some other key succeeds but hands nothing over; only the service's own session key
  // does.
  ASSERT_TRUE(shell.invoke("main", "get_session_item", {{"key", "velto-auth@other"}}, 5s));
  EXPECT_FALSE(state.sessions.held_by_page());
  const auto item = shell.invoke("main", "get_session_item", {{"key", auth::session_key_for(kService)}}, 5s);
  ASSERT_TRUE(item);
  // The page gets the item unchanged, even though it has expired, because refreshing is now its
  // task.
  EXPECT_EQ(*item, session("access-1", "refresh-1", kNow - 10));
  EXPECT_TRUE(state.sessions.held_by_page());
  const SessionRefresher refresh = refresher(session("new", "refresh-2", kNow + 3600));
  EXPECT_EQ(keep_stored_session_once(app, &refresh), std::nullopt);
}

}  // namespace
}  // namespace velto
