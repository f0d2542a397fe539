/*
 * Drives the whole account life cycle through AuthService: sign-up, confirmation by mail, password
 * sign-in, token refresh, logout and PKCE codes. Each test gets its own database and a mailer
 * whose messages land as files in an outbox directory, from which the confirmation token is read
 * back. Time stands still unless a test moves now_, which the service reads through a callback.
 * Settings are changed by editing settings_ and calling rebuild, which replaces the service but
 * keeps the store and its accounts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "auth/auth_service.hpp"
#include "auth/crypto.hpp"
#include "test_databases.hpp"

namespace velto::service {
namespace {

namespace fs = std::filesystem;

// Every case runs against each store backend.
class AuthServiceTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // The crypto set-up comes first because the service hashes passwords and signs tokens. The
    // skip below leaves SetUp before a store or service exists.
    ASSERT_TRUE(init_crypto());
    database_ = std::make_unique<testing::TestDatabase>(GetParam());
    if (!database_->available()) GTEST_SKIP() << database_->skip_reason();
    dir_ = database_->dir();
    auto store = Store::open(database_->settings());
    ASSERT_TRUE(store) << store.error();
    store_ = std::move(*store);
    mailer_ = std::make_unique<Mailer>(dir_ / "outbox");
    settings_.jwt_secret = "unit-test-secret-with-enough-characters";
    settings_.base_url = "http://127.0.0.1:1";
    settings_.issuer = settings_.base_url + "/auth/v1";
    // The tests below count on these two numbers: an access token is expired after 61 seconds, and
    // a spent refresh token is still accepted after 5 seconds but not after 65.
    settings_.access_token_ttl_seconds = 60;
    settings_.refresh_token_reuse_seconds = 10;
    rebuild();
  }
  // The service goes before the store it works on, and the store before its database. This also
  // runs after a skipped SetUp, where resetting the empty pointers does nothing.
  void TearDown() override {
    auth_.reset();
    store_.reset();
    database_.reset();
  }
  // Needed after each change to settings_ for the new values to take effect. Accounts and sessions
  // made earlier live in the store and carry over.
  void rebuild() {
    auth_ = std::make_unique<AuthService>(*store_, *mailer_, settings_, [this] { return now_; });
  }

  // The token of the newest confirmation link in the outbox.
  std::string last_confirmation_token() {
    // Directory order is unspecified, so the names are sorted and the last one is taken as the
    // newest. At least one mail must have been sent before this is called, since back() needs a
    // non-empty list.
    std::vector<fs::path> files;
    for (auto& e : fs::directory_iterator(dir_ / "outbox")) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::ifstream in(files.back());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The 6 skips "token=" itself, and the token runs up to the next &. From "token=abc&" this
    // takes "abc".
    auto start = text.find("token=") + 6;
    return text.substr(start, text.find('&', start) - start);
  }

  // The order of declaration matters when the fixture is destroyed: auth_ comes after everything
  // it was built from.
  std::unique_ptr<testing::TestDatabase> database_;
  fs::path dir_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Mailer> mailer_;
  AuthSettings settings_;
  std::unique_ptr<AuthService> auth_;
  std::int64_t now_ = 1'800'000'000;
};

TEST_P(AuthServiceTest, SignUpNeedsConfirmationBeforeSignIn) {
  auto user = auth_->sign_up("New@Example.com", "secret1", {{"full_name", "Ada"}});
  ASSERT_TRUE(user) << user.error().message;
  EXPECT_EQ((*user)["email"], "new@example.com");
  // A real new account has one identity. The test on taken addresses below relies on the contrast
  // with an empty list.
  EXPECT_EQ((*user)["identities"].size(), 1u);
  EXPECT_FALSE(user->contains("access_token"));

  // The password is right, so the missing confirmation is the one thing that can refuse this.
  auto early = auth_->password_grant("new@example.com", "secret1");
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().code, "email_not_confirmed");

  const std::string token = last_confirmation_token();
  ASSERT_TRUE(auth_->confirm_email(token));
  EXPECT_FALSE(auth_->confirm_email(token)) << "a confirmation link works once";

  auto session = auth_->password_grant("NEW@example.com", "secret1");
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ((*session)["user"]["user_metadata"]["full_name"], "Ada");
  // The clock has not moved, so the expiry is the start time plus the 60 seconds set in SetUp.
  EXPECT_EQ((*session)["expires_at"], now_ + 60);
}

TEST_P(AuthServiceTest, SignUpOfAConfirmedAddressRevealsNoAccount) {
  // Auto-confirm gives a confirmed account without reading any mail. In that mode a second sign-up
  // is refused openly.
  settings_.auto_confirm = true;
  rebuild();
  ASSERT_TRUE(auth_->sign_up("taken@example.com", "secret1", {}));
  auto again = auth_->sign_up("taken@example.com", "secret1", {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "user_already_exists");

  settings_.auto_confirm = false;
  rebuild();
  // With confirmation by mail the answer has the form of a success, and the empty identities list
  // is what sets it apart. The password sent along must not replace the stored one.
  auto quiet = auth_->sign_up("taken@example.com", "other-password", {});
  ASSERT_TRUE(quiet);
  EXPECT_TRUE((*quiet)["identities"].empty());
  EXPECT_FALSE(auth_->password_grant("taken@example.com", "other-password")) << "the password was not changed";
}

TEST_P(AuthServiceTest, RejectedInputStoresNothing) {
  struct Case {
    const char* email;
    const char* password;
    const char* code;
  };
  const Case cases[] = {
      {"x'); DROP TABLE users; --@example.com", "secret1", "validation_failed"},
      {"robert@example.com", "short", "weak_password"},
  };
  for (const auto& c : cases) {
    auto result = auth_->sign_up(c.email, c.password, {});
    ASSERT_FALSE(result) << c.email;
    EXPECT_EQ(result.error().code, c.code);
  }
  // The first * unwraps the result of the query, and what is left says whether a user was found.
  // Dereferencing also requires that the query itself succeeded.
  EXPECT_FALSE(*store_->user_by_email("robert@example.com"));
  // The outbox directory is missing altogether, which shows that no mail was written for either
  // rejected sign-up.
  EXPECT_FALSE(fs::exists(dir_ / "outbox"));
  // A quote in a valid address is data, not SQL.
  settings_.auto_confirm = true;
  rebuild();
  ASSERT_TRUE(auth_->sign_up("o'brien@example.com", "secret1", {}));
  EXPECT_TRUE(auth_->password_grant("o'brien@example.com", "secret1"));
}

TEST_P(AuthServiceTest, AccessTokensExpireAndDieWithTheirSession) {
  settings_.auto_confirm = true;
  rebuild();
  auto session = auth_->sign_up("a@example.com", "secret1", {});
  ASSERT_TRUE(session);
  const std::string access = (*session)["access_token"];
  EXPECT_TRUE(auth_->check_access_token(access));
  now_ += 61;
  EXPECT_EQ(auth_->check_access_token(access).error().status, 401);
  // The clock goes back so that the token is valid by time again; otherwise the refusal after
  // logout could be put down to expiry.
  now_ -= 61;
  ASSERT_TRUE(auth_->logout(access, "local"));
  EXPECT_EQ(auth_->check_access_token(access).error().code, "session_not_found");
  EXPECT_FALSE(auth_->refresh_grant((*session)["refresh_token"])) << "logout ends the refresh token too";
}

TEST_P(AuthServiceTest, RefreshTokensRotate) {
  settings_.auto_confirm = true;
  rebuild();
  auto first = auth_->sign_up("r@example.com", "secret1", {});
  ASSERT_TRUE(first);
  const std::string r1 = (*first)["refresh_token"];
  auto second = auth_->refresh_grant(r1);
  ASSERT_TRUE(second);
  const std::string r2 = (*second)["refresh_token"];
  EXPECT_NE(r1, r2);

  now_ += 5;  // a second window refreshing with the same token at nearly the same time
  // The token r1 is already spent, but 5 seconds is within the 10 allowed for reuse, so this still
  // yields a session.
  auto racing = auth_->refresh_grant(r1);
  ASSERT_TRUE(racing) << racing.error().message;

  now_ += 60;  // much later: a replayed token ends the session
  auto replay = auth_->refresh_grant(r1);
  ASSERT_FALSE(replay);
  EXPECT_EQ(replay.error().code, "refresh_token_already_used");
  // The token r2 was not used before this line and is refused all the same, because replaying r1
  // ended the session that both belong to.
  EXPECT_FALSE(auth_->refresh_grant(r2));
  EXPECT_EQ(auth_->refresh_grant("never-issued").error().code, "refresh_token_not_found");
}

TEST_P(AuthServiceTest, PkceCodesAreSingleUseAndBoundToTheVerifier) {
  settings_.auto_confirm = true;
  rebuild();
  ASSERT_TRUE(auth_->sign_up("p@example.com", "secret1", {}));
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

  EXPECT_EQ(auth_->authorize("p@example.com", "wrong-pass", challenge, "s256").error().code, "invalid_credentials");
  // The password is right here, so it is the malformed challenge that is refused, before a code is
  // issued.
  EXPECT_EQ(auth_->authorize("p@example.com", "secret1", "too-short", "s256").error().code, "validation_failed");

  auto code = auth_->authorize("p@example.com", "secret1", challenge, "s256");
  ASSERT_TRUE(code);
  // The wrong verifier has the required 43 characters, so it gets past the length rule and fails
  // on the digest. The correct verifier on the next line then finds no code left.
  EXPECT_EQ(auth_->pkce_grant(*code, std::string(43, 'a')).error().code, "bad_code_verifier");
  EXPECT_EQ(auth_->pkce_grant(*code, verifier).error().status, 404) << "a failed exchange spends the code";

  // The method is written in upper case here and in lower case above; both spellings must work.
  auto fresh = auth_->authorize("p@example.com", "secret1", challenge, "S256");
  ASSERT_TRUE(fresh);
  auto session = auth_->pkce_grant(*fresh, verifier);
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ((*session)["user"]["email"], "p@example.com");
  // A successful exchange spends the code just as a failed one does.
  EXPECT_FALSE(auth_->pkce_grant(*fresh, verifier));

  auto stale = auth_->authorize("p@example.com", "secret1", challenge, "s256");
  // The verifier is right and the code unused, so after 301 seconds age is the one reason left to
  // refuse it.
  now_ += 301;
  EXPECT_EQ(auth_->pkce_grant(*stale, verifier).error().code, "flow_state_expired");
}

INSTANTIATE_TEST_SUITE_P(Stores, AuthServiceTest, ::testing::ValuesIn(testing::kBackends));

}  // namespace
}  // namespace velto::service
