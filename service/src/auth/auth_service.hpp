// The hosted sign-in: accounts with e-mail and password, sessions with
// short-lived HS256 access tokens and rotating refresh tokens, PKCE codes for
// the browser sign-in, e-mail confirmation. Answers are shaped as the
// @supabase/auth-js client expects them.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/mailer.hpp"
#include "auth/store.hpp"

namespace velto::service {

struct AuthError {
  int status = 400;
  std::string code;  // machine-readable, e.g. "invalid_credentials"
  std::string message;
  int retry_after_seconds = 0;  // 429 answers: sent as Retry-After
};

struct AuthSettings {
  std::string jwt_secret;
  std::string issuer;    // <base url>/auth/v1
  std::string base_url;  // where confirmation links point
  int access_token_ttl_seconds = 3600;
  int refresh_token_reuse_seconds = 10;
  bool auto_confirm = false;
  std::vector<std::string> allowed_redirect_urls;
};

struct AccessClaims {
  std::string user_id;
  std::string session_id;
};

using Clock = std::function<std::int64_t()>;  // Unix seconds

bool is_valid_email(std::string_view email);
// Loopback http addresses (any port) and the configured prefixes.
bool is_allowed_redirect(std::string_view url, const std::vector<std::string>& allowed_prefixes);
bool pkce_matches(std::string_view challenge, std::string_view method, std::string_view verifier);
std::string iso_time(std::int64_t unix_seconds);

class AuthService {
 public:
  AuthService(Store& store, Mailer& mailer, AuthSettings settings, Clock clock);

  std::expected<nlohmann::json, AuthError> sign_up(const std::string& email, const std::string& password,
                                                   const nlohmann::json& metadata);
  std::expected<nlohmann::json, AuthError> password_grant(const std::string& email, const std::string& password);
  std::expected<nlohmann::json, AuthError> refresh_grant(const std::string& refresh_token);
  std::expected<nlohmann::json, AuthError> pkce_grant(const std::string& auth_code, const std::string& verifier);

  // Checks the credentials of the browser sign-in page and issues a one-time code.
  std::expected<std::string, AuthError> authorize(const std::string& email, const std::string& password,
                                                  const std::string& challenge, const std::string& method);
  std::expected<nlohmann::json, AuthError> confirm_email(const std::string& token);
  std::expected<void, AuthError> resend(const std::string& email, const std::string& type);

  std::expected<AccessClaims, AuthError> check_access_token(const std::string& token);
  std::expected<nlohmann::json, AuthError> user(const std::string& access_token);
  std::expected<void, AuthError> logout(const std::string& access_token, const std::string& scope);

  const AuthSettings& settings() const { return settings_; }

 private:
  std::expected<UserRecord, AuthError> check_password(const std::string& email, const std::string& password);
  std::expected<nlohmann::json, AuthError> new_session(const UserRecord& user);
  std::expected<nlohmann::json, AuthError> session_answer(const UserRecord& user, const std::string& session_id,
                                                          const std::string& refresh_token);
  std::expected<void, AuthError> send_confirmation(const UserRecord& user);
  nlohmann::json user_json(const UserRecord& user) const;

  Store& store_;
  Mailer& mailer_;
  AuthSettings settings_;
  Clock clock_;
  std::string dummy_hash_;  // verified against for unknown e-mails, so timing tells nothing
};

}  // namespace velto::service
