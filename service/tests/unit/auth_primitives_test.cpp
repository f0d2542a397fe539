/*
 * Checks the building blocks of sign-in on their own, with no store, mailer or clock: signed
 * tokens, password hashes, PKCE, e-mail syntax and redirect targets. The current time is an
 * argument, so expiry is tested to the second. Most tests pair accepted input with near misses
 * that differ in one respect, which shows which rule refuses them. The crypto library has to be
 * initialised before the first test, and the fixture does this once for the suite.
 */
#include <gtest/gtest.h>

#include "auth/auth_service.hpp"
#include "auth/crypto.hpp"
#include "auth/jwt.hpp"

namespace velto::service {
namespace {

class AuthPrimitives : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(init_crypto()); }
};

TEST_F(AuthPrimitives, JwtRoundTripAndRejections) {
  const std::string secret = "a-secret-of-more-than-thirty-two-characters";
  const auto token = sign_jwt({{"sub", "u1"}, {"exp", 2000}}, secret);
  // The token expires at 2000, so 1999 is the last second in which it is valid; the first case
  // below shows that 2000 itself is too late.
  auto claims = verify_jwt(token, secret, 1999);
  ASSERT_TRUE(claims) << claims.error();
  EXPECT_EQ((*claims)["sub"], "u1");

  // A token is header.claims.signature, so the first and last dots mark its three parts, and the
  // cases below cut and recombine them.
  const auto dot1 = token.find('.'), dot2 = token.rfind('.');
  const std::string none_header = base64url_encode(R"({"alg":"none","typ":"JWT"})");
  const std::string other_claims = base64url_encode(R"({"sub":"admin","exp":2000})");
  struct Case {
    std::string token;
    std::int64_t now;
    const char* why;
  };
  // Apart from the first case the time is 1000, well before expiry, so a refusal must come from
  // the token's form or signature. The swapped claims sit between the genuine header and
  // signature, and the "none" token ends in a dot with an empty signature after it.
  const Case cases[] = {
      {token, 2000, "expired at exp"},
      {token.substr(0, dot1 + 1) + other_claims + token.substr(dot2), 1000, "claims swapped"},
      {sign_jwt({{"sub", "u1"}, {"exp", 2000}}, "another-secret-of-more-than-thirty-two-chars"), 1000, "wrong secret"},
      {none_header + token.substr(dot1, dot2 - dot1) + ".", 1000, "alg none without signature"},
      {token.substr(0, dot2), 1000, "two parts"},
      {token + ".x", 1000, "four parts"},
      {"", 1000, "empty"},
      // Found by fuzzing: a header whose "alg" is not a string threw out of the reader.
      {base64url_encode(R"({"alg":1})") + token.substr(dot1), 1000, "alg a number"},
      {base64url_encode(R"({"alg":["HS256"]})") + token.substr(dot1), 1000, "alg an array"},
  };
  for (const auto& c : cases) EXPECT_FALSE(verify_jwt(c.token, secret, c.now)) << c.why;
}

TEST_F(AuthPrimitives, PasswordHashesAreArgon2idAndVerify) {
  auto hash = hash_password("correct horse");
  ASSERT_TRUE(hash);
  EXPECT_TRUE(hash->starts_with("$argon2id$"));
  EXPECT_TRUE(verify_password(*hash, "correct horse"));
  EXPECT_FALSE(verify_password(*hash, "correct horsE"));
  // A stored value that is no hash at all counts as a mismatch and not as an error of its own.
  EXPECT_FALSE(verify_password("not a hash", "correct horse"));
}

TEST_F(AuthPrimitives, PkceS256MatchesTheRfcExample) {
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
  EXPECT_TRUE(pkce_matches(challenge, "s256", verifier));
  // Dropping the first character and adding one at the end keeps the length at 43, so it is the
  // digest that fails and not the length rule.
  EXPECT_FALSE(pkce_matches(challenge, "s256", verifier.substr(1) + "A"));
  // With "plain" the verifier itself is compared with the challenge, so the S256 challenge does
  // not match here while the verifier matches itself on the next line.
  EXPECT_FALSE(pkce_matches(challenge, "plain", verifier));
  EXPECT_TRUE(pkce_matches(verifier, "plain", verifier));
  EXPECT_FALSE(pkce_matches("short", "plain", "short")) << "verifiers are at least 43 characters";
}

TEST_F(AuthPrimitives, EmailValidation) {
  for (const char* ok : {"a@b.co", "o'brien@example.com", "first.last+tag@sub.example.org"})
    EXPECT_TRUE(is_valid_email(ok)) << ok;
  // Each entry breaks the syntax somewhere: a missing part, a domain without a dot, a space, a
  // second @, a label that starts with a hyphen, or a leading or doubled dot.
  for (const char* bad :
       {"", "plain", "@example.com", "a@", "a@b", "a@@b.com", "a b@example.com", "x'; DROP TABLE users;--@example.com",
        "a@exa mple.com", "a@-bad.com", ".a@b.com", "a..b@c.com", "a@b..com"})
    EXPECT_FALSE(is_valid_email(bad)) << bad;
}

TEST_F(AuthPrimitives, RedirectsGoOnlyToLoopbackOrConfiguredPrefixes) {
  const std::vector<std::string> allowed = {"https://velto.example/callback"};
  // Loopback targets may use any port, or none, and any path. The configured target is accepted
  // with a query added to it.
  for (const char* ok : {"http://127.0.0.1:53000/auth/callback", "http://localhost:8080/", "http://[::1]:9/cb?x=1",
                         "http://127.0.0.1/auth/callback", "https://velto.example/callback?next=1"})
    EXPECT_TRUE(is_allowed_redirect(ok, allowed)) << ok;
  // The first two only look like loopback: in one the address is the start of a longer host name,
  // in the other "localhost" is user information before the real host. Comparing the start of the
  // text would let both through. Loopback over https and a port that is not a number are refused
  // as well.
  for (const char* bad : {"http://127.0.0.1.evil.com/cb", "http://localhost@evil.com/", "https://127.0.0.1:5/cb",
                          "http://evil.com/?http://127.0.0.1:1/", "http://127.0.0.1:abc/", "javascript:alert(1)",
                          "https://velto.example.evil/callback", ""})
    EXPECT_FALSE(is_allowed_redirect(bad, allowed)) << bad;
}

}  // namespace
}  // namespace velto::service
