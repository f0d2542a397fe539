/*
 * Registers accounts, checks passwords and turns a successful sign-in into a stored session plus a
 * signed access token. password_grant, pkce_grant and auto-confirmed sign-ups meet in new_session,
 * which saves the session and passes it to session_answer; refresh_grant rotates a token in an
 * existing session and goes to session_answer directly. Refresh tokens, auth codes and
 * confirmation tokens reach the store as SHA-256 hex, so the plain value exists only in the answer
 * or the mailed link. The browser flow needs authorize first, then pkce_grant with the matching
 * verifier. Failures travel as AuthError inside std::expected, and the current time comes from
 * clock_.
 */
#include "auth/auth_service.hpp"

#include <algorithm>
#include <ctime>
#include <iostream>

#include "auth/crypto.hpp"
#include "auth/jwt.hpp"

namespace velto::service {
namespace {

using nlohmann::json;

// In seconds: 86400. The limit is handed to the store by confirm_email and is not compared in this
// code.
constexpr std::int64_t kConfirmationMaxAge = 24 * 3600;
constexpr std::int64_t kAuthCodeLifetime = 300;
constexpr std::size_t kMinPassword = 6;
// Applies at sign-up and again in check_password, so lowering it would lock out accounts whose
// stored password is longer than the new limit.
constexpr std::size_t kMaxPassword = 1024;

// The detail goes to stderr only; the client gets the same generic 500 whatever went wrong in the
// store.
AuthError storage_failure(const std::string& detail) {
  std::cerr << "[auth] storage error: " << detail << std::endl;
  return {500, "unexpected_failure", "Database error"};
}

// One shared answer for an unknown address, a wrong password and unusable input, so that the reply
// does not tell these cases apart.
AuthError invalid_credentials() { return {400, "invalid_credentials", "Invalid login credentials"}; }

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// These are the characters RFC 7636 permits in a PKCE verifier or challenge. An empty text passes,
// so callers check the length themselves.
bool is_unreserved(std::string_view text) {
  return std::ranges::all_of(
      text, [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; });
}

// Lengths are what size() counts, that is bytes. The first message spells out the number 6, so it
// has to change together with kMinPassword.
std::expected<void, AuthError> check_password_rules(const std::string& password) {
  if (password.size() < kMinPassword) {
    return std::unexpected(AuthError{422, "weak_password", "Password should be at least 6 characters."});
  }
  if (password.size() > kMaxPassword) return std::unexpected(AuthError{422, "weak_password", "Password is too long."});
  return {};
}

}  // namespace

std::string iso_time(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // gmtime_r fills the local struct, whereas gmtime would share one static buffer between threads.
  // The result is UTC, which is what the literal Z in the format promises: 0 gives
  // 1970-01-01T00:00:00Z.
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

bool is_valid_email(std::string_view email) {
  if (email.size() < 3 || email.size() > 254) return false;
  auto at = email.find('@');
  // Exactly one @ is accepted, and not in first place. That also guarantees a non-empty local
  // part, which front() and back() below depend on.
  if (at == std::string_view::npos || at == 0 || email.find('@', at + 1) != std::string_view::npos) return false;
  std::string_view local = email.substr(0, at), domain = email.substr(at + 1);
  if (local.size() > 64 || local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos)
    return false;
  static constexpr std::string_view kLocalExtras = "!#$%&'*+/=?^_`{|}~.-";
  for (unsigned char c : local)
    if (!std::isalnum(c) && kLocalExtras.find(static_cast<char>(c)) == std::string_view::npos) return false;
  if (domain.find('.') == std::string_view::npos) return false;
  std::size_t start = 0;
  // The bound is <= so that a trailing dot is caught. For "b.co." the last dot sets start to 5,
  // equal to the size; substr then yields an empty label and the address is refused. For "b.co"
  // the labels are "b" and "co", and the loop ends through the break.
  while (start <= domain.size()) {
    auto end = domain.find('.', start);
    std::string_view label = domain.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (unsigned char c : label)
      if (!std::isalnum(c) && c != '-') return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

bool is_allowed_redirect(std::string_view url, const std::vector<std::string>& allowed_prefixes) {
  // Configured entries are compared as literal, case-sensitive text from the start of the URL.
  // Empty entries are skipped because every string starts with the empty one, so a blank setting
  // would otherwise admit any URL.
  for (const auto& prefix : allowed_prefixes)
    if (!prefix.empty() && url.starts_with(prefix)) return true;
  constexpr std::string_view scheme = "http://";
  if (!url.starts_with(scheme)) return false;
  std::string_view rest = url.substr(scheme.size());
  for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    if (!rest.starts_with(host)) continue;
    std::string_view after = rest.substr(host.size());
    if (after.starts_with(":")) {
      after.remove_prefix(1);
      std::size_t digits = 0;
      while (digits < after.size() && std::isdigit(static_cast<unsigned char>(after[digits]))) ++digits;
      if (digits == 0 || digits > 5) return false;
      after.remove_prefix(digits);
    }
    return after.empty() || after.front() == '/' || after.front() == '?';
  }
  return false;
}

// The method must already be lower case, as authorize stores it; "S256" would match neither branch
// and return false. For s256 the verifier is hashed and encoded before the comparison, for plain
// it must equal the challenge itself.
bool pkce_matches(std::string_view challenge, std::string_view method, std::string_view verifier) {
  if (verifier.size() < 43 || verifier.size() > 128 || !is_unreserved(verifier)) return false;
  if (method == "s256") return constant_time_equals(challenge, base64url_encode(sha256_raw(verifier)));
  if (method == "plain") return constant_time_equals(challenge, verifier);
  return false;
}

// Store and mailer are held by reference, so both must outlive the service.
AuthService::AuthService(Store& store, Mailer& mailer, AuthSettings settings, Clock clock)
    : store_(store), mailer_(mailer), settings_(std::move(settings)), clock_(std::move(clock)) {
  // A hash of a random password nobody knows, made once at start. check_password verifies against
  // it for unknown addresses, so that path does hashing work too.
  dummy_hash_ = hash_password(random_token(16)).value_or("");
}

json AuthService::user_json(const UserRecord& u) const {
  auto optional_time = [](const std::optional<std::int64_t>& t) { return t ? json(iso_time(*t)) : json(nullptr); };
  // With exceptions switched off, malformed text parses to a discarded value. That is not an
  // object, so the next line turns it into {} and a damaged metadata column does not make the
  // whole answer fail.
  json metadata = json::parse(u.user_metadata, nullptr, false);
  if (!metadata.is_object()) metadata = json::object();
  json identity = {{"identity_id", u.id},
                   {"id", u.id},
                   {"user_id", u.id},
                   {"identity_data",
                    {{"email", u.email},
                     {"email_verified", u.email_confirmed_at.has_value()},
                     {"phone_verified", false},
                     {"sub", u.id}}},
                   {"provider", "email"},
                   {"last_sign_in_at", optional_time(u.last_sign_in_at)},
                   {"created_at", iso_time(u.created_at)},
                   {"updated_at", iso_time(u.updated_at)},
                   {"email", u.email}};
  // Built field by field rather than from the whole record, which keeps password_hash out of the
  // answer. A field added to UserRecord stays invisible to clients until it is listed here.
  return {{"id", u.id},
          {"aud", "authenticated"},
          {"role", "authenticated"},
          {"email", u.email},
          {"email_confirmed_at", optional_time(u.email_confirmed_at)},
          {"confirmed_at", optional_time(u.email_confirmed_at)},
          {"confirmation_sent_at", optional_time(u.confirmation_sent_at)},
          {"last_sign_in_at", optional_time(u.last_sign_in_at)},
          {"phone", ""},
          {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
          {"user_metadata", metadata},
          {"identities", json::array({identity})},
          {"created_at", iso_time(u.created_at)},
          {"updated_at", iso_time(u.updated_at)},
          {"is_anonymous", false}};
}

// Writes nothing to the store: the session must already exist under session_id, because
// check_access_token looks it up there on later calls. The refresh token is passed in plain since
// only its hash was saved.
std::expected<json, AuthError> AuthService::session_answer(const UserRecord& user, const std::string& session_id,
                                                           const std::string& refresh_token) {
  // Read once so that the claims and the answer agree. With now at 1000 and a lifetime of 3600,
  // iat is 1000, and both exp and expires_at are 4600.
  const std::int64_t now = clock_();
  const std::int64_t expires_at = now + settings_.access_token_ttl_seconds;
  json claims = {
      {"iss", settings_.issuer},
      {"sub", user.id},
      {"aud", "authenticated"},
      {"exp", expires_at},
      {"iat", now},
      {"email", user.email},
      {"phone", ""},
      {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
      {"user_metadata",
       json::parse(user.user_metadata, nullptr, false).is_object() ? json::parse(user.user_metadata) : json::object()},
      {"role", "authenticated"},
      {"aal", "aal1"},
      {"amr", json::array({{{"method", "password"}, {"timestamp", now}}})},
      {"session_id", session_id},
      {"is_anonymous", false}};
  return json{{"access_token", sign_jwt(claims, settings_.jwt_secret)},
              {"token_type", "bearer"},
              {"expires_in", settings_.access_token_ttl_seconds},
              {"expires_at", expires_at},
              {"refresh_token", refresh_token},
              {"user", user_json(user)}};
}

std::expected<json, AuthError> AuthService::new_session(const UserRecord& user) {
  const std::string session_id = new_uuid();
  const std::string refresh_token = random_token(32);
  // The session is saved before the tokens are handed out; if saving fails, the client gets no
  // token for a session that does not exist.
  if (auto r = store_.create_session(session_id, user.id, sha256_hex(refresh_token), clock_()); !r)
    return std::unexpected(storage_failure(r.error()));
  // The caller's record was loaded before this sign-in, so a copy carries the new time into the
  // answer. The record passed in stays unchanged.
  UserRecord signed_in = user;
  signed_in.last_sign_in_at = clock_();
  return session_answer(signed_in, session_id, refresh_token);
}

// Used for accounts that already exist, from resend and repeated sign-ups. The hash is saved
// before the mail goes out, so a link is never sent without its token being on record.
std::expected<void, AuthError> AuthService::send_confirmation(const UserRecord& user) {
  const std::string token = random_token(32);
  if (auto r = store_.set_confirmation(user.id, sha256_hex(token), clock_()); !r)
    return std::unexpected(storage_failure(r.error()));
  const std::string link = settings_.base_url + "/auth/v1/verify?token=" + token + "&type=signup";
  // A mail failure is logged but still counts as success for the caller, unlike a store failure.
  if (auto sent = mailer_.send_confirmation(user.email, link); !sent)
    std::cerr << "[auth] " << sent.error() << std::endl;
  return {};
}

std::expected<json, AuthError> AuthService::sign_up(const std::string& raw_email, const std::string& password,
                                                    const json& metadata) {
  const std::string email = lower(raw_email);
  if (!is_valid_email(email))
    return std::unexpected(AuthError{400, "validation_failed", "Unable to validate email address: invalid format"});
  if (auto ok = check_password_rules(password); !ok) return std::unexpected(ok.error());

  auto existing = store_.user_by_email(email);
  if (!existing) return std::unexpected(storage_failure(existing.error()));
  // With auto_confirm on, a taken address is reported openly. With it off, an unconfirmed account
  // gets a new link and a confirmed one gets a made-up answer; neither branch stores the password
  // or metadata just submitted.
  if (*existing) {
    if (settings_.auto_confirm)
      return std::unexpected(AuthError{422, "user_already_exists", "User already registered"});
    if (!(*existing)->email_confirmed_at) {
      if (auto sent = send_confirmation(**existing); !sent) return std::unexpected(sent.error());
      return user_json(**existing);
    }
    // Confirmed account: answer like a fresh sign-up with no identities, so the
    // answer does not tell who has an account.
    UserRecord shadow = **existing;
    // Only the copy gets this id. Nothing is saved under it and no mail is sent.
    shadow.id = new_uuid();
    json answer = user_json(shadow);
    answer["identities"] = json::array();
    return answer;
  }

  auto hash = hash_password(password);
  if (!hash) return std::unexpected(AuthError{500, "unexpected_failure", hash.error()});
  const std::int64_t now = clock_();
  UserRecord user;
  user.id = new_uuid();
  user.email = email;
  user.password_hash = *hash;
  // Anything but a JSON object is replaced by {}, so the stored text is an object, as user_json
  // expects.
  user.user_metadata = (metadata.is_object() ? metadata : json::object()).dump();
  user.created_at = user.updated_at = now;
  std::string token;
  if (settings_.auto_confirm) {
    user.email_confirmed_at = now;
  } else {
    // token stays empty under auto_confirm, and the create_user call below then passes an empty
    // string instead of a hash.
    token = random_token(32);
    user.confirmation_sent_at = now;
  }
  if (auto created = store_.create_user(user, token.empty() ? "" : sha256_hex(token)); !created) {
    // The lookup above and this insert are separate steps, so another sign-up can take the address
    // in between. The store's "duplicate" error is then mapped to the same 422 as an existing
    // account.
    if (created.error() == "duplicate")
      return std::unexpected(AuthError{422, "user_already_exists", "User already registered"});
    return std::unexpected(storage_failure(created.error()));
  }
  if (settings_.auto_confirm) return new_session(user);
  const std::string link = settings_.base_url + "/auth/v1/verify?token=" + token + "&type=signup";
  // The account is already saved at this point, so a failed mail does not undo it; a new link can
  // be requested through resend.
  if (auto sent = mailer_.send_confirmation(user.email, link); !sent)
    std::cerr << "[auth] " << sent.error() << std::endl;
  return user_json(user);
}

std::expected<UserRecord, AuthError> AuthService::check_password(const std::string& raw_email,
                                                                 const std::string& password) {
  const std::string email = lower(raw_email);
  // Overlong passwords are refused before any lookup or hashing, which bounds the work a single
  // request can cause.
  if (email.empty() || password.empty() || password.size() > kMaxPassword)
    return std::unexpected(invalid_credentials());
  auto found = store_.user_by_email(email);
  if (!found) return std::unexpected(storage_failure(found.error()));
  if (!*found) {
    // The result is ignored on purpose; the call is made for the time it takes.
    verify_password(dummy_hash_, password);
    return std::unexpected(invalid_credentials());
  }
  if (!verify_password((*found)->password_hash, password)) return std::unexpected(invalid_credentials());
  // Checked after the password, so only someone who knows it learns that the account is
  // unconfirmed.
  if (!(*found)->email_confirmed_at)
    return std::unexpected(AuthError{400, "email_not_confirmed", "Email not confirmed"});
  return **found;
}

std::expected<json, AuthError> AuthService::password_grant(const std::string& email, const std::string& password) {
  auto user = check_password(email, password);
  if (!user) return std::unexpected(user.error());
  return new_session(*user);
}

std::expected<json, AuthError> AuthService::refresh_grant(const std::string& refresh_token) {
  const AuthError not_found{400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found"};
  if (refresh_token.empty()) return std::unexpected(not_found);
  const std::string next = random_token(32);
  // The replacement is generated beforehand so that the store can swap the old hash for the new
  // one in a single call. refresh_token_reuse_seconds goes along because the store, not this
  // method, decides whether a token was used before.
  auto rotated = store_.rotate_refresh(sha256_hex(refresh_token), sha256_hex(next), clock_(),
                                       settings_.refresh_token_reuse_seconds);
  if (!rotated) return std::unexpected(storage_failure(rotated.error()));
  auto [outcome, ref] = *rotated;
  if (outcome == RefreshOutcome::not_found) return std::unexpected(not_found);
  if (outcome == RefreshOutcome::already_used)
    return std::unexpected(AuthError{400, "refresh_token_already_used", "Invalid Refresh Token: Already Used"});
  // The user is loaded again on every refresh, so the new access token carries the current e-mail
  // and metadata. The session id stays the same.
  auto user = store_.user_by_id(ref.user_id);
  if (!user) return std::unexpected(storage_failure(user.error()));
  if (!*user) return std::unexpected(not_found);
  return session_answer(**user, ref.session_id, next);
}

std::expected<std::string, AuthError> AuthService::authorize(const std::string& email, const std::string& password,
                                                             const std::string& challenge,
                                                             const std::string& raw_method) {
  // A missing method means plain, the default in RFC 7636. Lowering turns the usual "S256" into
  // the spelling pkce_matches tests for.
  const std::string method = lower(raw_method.empty() ? "plain" : raw_method);
  // The challenge obeys the same 43 to 128 length and alphabet as the verifier, since under plain
  // the two must be equal.
  if ((method != "s256" && method != "plain") || challenge.size() < 43 || challenge.size() > 128 ||
      !is_unreserved(challenge))
    return std::unexpected(AuthError{400, "validation_failed", "Invalid code challenge or code challenge method"});
  auto user = check_password(email, password);
  if (!user) return std::unexpected(user.error());
  const std::string code = random_token(32);
  // The challenge and method are stored with the code, so pkce_grant can test the verifier without
  // trusting the later request for either. A code issued at 1000 expires at 1300.
  AuthCode record{user->id, challenge, method, clock_() + kAuthCodeLifetime};
  if (auto saved = store_.save_auth_code(sha256_hex(code), record, clock_()); !saved)
    return std::unexpected(storage_failure(saved.error()));
  return code;
}

std::expected<json, AuthError> AuthService::pkce_grant(const std::string& auth_code, const std::string& verifier) {
  if (auth_code.empty() || verifier.empty())
    return std::unexpected(
        AuthError{400, "validation_failed", "invalid request: both auth code and code verifier should be non-empty"});
  // The code is spent by this attempt whatever its outcome: a wrong verifier
  // cannot be retried against the same code.
  auto taken = store_.take_auth_code(sha256_hex(auth_code));
  if (!taken) return std::unexpected(storage_failure(taken.error()));
  if (!*taken)
    return std::unexpected(AuthError{404, "flow_state_not_found", "invalid flow state, no valid flow state found"});
  // The expiry second itself is already too late: a code with expires_at 1300 works at 1299 and
  // fails at 1300.
  if ((*taken)->expires_at <= clock_())
    return std::unexpected(AuthError{400, "flow_state_expired", "invalid flow state, flow state has expired"});
  if (!pkce_matches((*taken)->code_challenge, (*taken)->method, verifier))
    return std::unexpected(
        AuthError{400, "bad_code_verifier", "code challenge does not match previously saved code verifier"});
  auto user = store_.user_by_id((*taken)->user_id);
  if (!user) return std::unexpected(storage_failure(user.error()));
  if (!*user) return std::unexpected(AuthError{404, "user_not_found", "User not found"});
  // The session is created last, after the expiry, verifier and user checks, so a failed exchange
  // leaves none behind.
  return new_session(**user);
}

// Confirms the address but opens no session; the user still signs in afterwards. Unknown and
// outdated tokens share one answer.
std::expected<json, AuthError> AuthService::confirm_email(const std::string& token) {
  const AuthError invalid{403, "otp_expired", "Email link is invalid or has expired"};
  if (token.empty()) return std::unexpected(invalid);
  auto confirmed = store_.confirm(sha256_hex(token), clock_(), kConfirmationMaxAge);
  if (!confirmed) return std::unexpected(storage_failure(confirmed.error()));
  if (!*confirmed) return std::unexpected(invalid);
  auto user = store_.user_by_id(**confirmed);
  // The store has just returned this id, so a missing user is treated as a storage error and not
  // as a bad link.
  if (!user || !*user) return std::unexpected(storage_failure("confirmed user vanished"));
  return user_json(**user);
}

std::expected<void, AuthError> AuthService::resend(const std::string& raw_email, const std::string& type) {
  // Tested before the address is looked at, so an unsupported type fails the same way for every
  // e-mail.
  if (type != "signup") return std::unexpected(AuthError{400, "validation_failed", "Unsupported resend type: " + type});
  const std::string email = lower(raw_email);
  if (!is_valid_email(email))
    return std::unexpected(AuthError{400, "validation_failed", "Unable to validate email address: invalid format"});
  auto found = store_.user_by_email(email);
  if (!found) return std::unexpected(storage_failure(found.error()));
  // Unknown or already confirmed addresses get the same answer.
  if (*found && !(*found)->email_confirmed_at) return send_confirmation(**found);
  return {};
}

// Signature and claims alone are not enough: the session must also still be active in the store.
// That lets a logout end an access token before its exp, at the cost of one store query per check.
std::expected<AccessClaims, AuthError> AuthService::check_access_token(const std::string& token) {
  auto claims = verify_jwt(token, settings_.jwt_secret, clock_());
  if (!claims) return std::unexpected(AuthError{401, "bad_jwt", "Invalid JWT: " + claims.error()});
  // A missing claim and one that is not a string both become an empty string, so the emptiness
  // tests below cover both cases.
  auto text = [&](const char* key) {
    auto it = claims->find(key);
    return it != claims->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  AccessClaims access{text("sub"), text("session_id")};
  if (text("role") != "authenticated" || access.user_id.empty() || access.session_id.empty())
    return std::unexpected(AuthError{401, "bad_jwt", "Invalid JWT: not a user access token"});
  auto active = store_.session_active(access.session_id);
  if (!active) return std::unexpected(storage_failure(active.error()));
  if (!*active)
    return std::unexpected(AuthError{403, "session_not_found", "Session from session_id claim in JWT does not exist"});
  return access;
}

std::expected<json, AuthError> AuthService::user(const std::string& access_token) {
  auto access = check_access_token(access_token);
  if (!access) return std::unexpected(access.error());
  // Reads the stored record instead of the claims, so changes made since the token was issued show
  // up in the answer.
  auto found = store_.user_by_id(access->user_id);
  if (!found) return std::unexpected(storage_failure(found.error()));
  if (!*found) return std::unexpected(AuthError{404, "user_not_found", "User not found"});
  return user_json(**found);
}

std::expected<void, AuthError> AuthService::logout(const std::string& access_token, const std::string& scope) {
  // Rejecting unknown scopes here means revoke_sessions receives only these three words.
  if (scope != "global" && scope != "local" && scope != "others")
    return std::unexpected(AuthError{400, "validation_failed", "Unsupported logout scope: " + scope});
  auto access = check_access_token(access_token);
  if (!access) return std::unexpected(access.error());
  // The session id is passed along with the user id because "local" and "others" have meaning only
  // relative to the session making the call.
  if (auto r = store_.revoke_sessions(access->user_id, access->session_id, scope, clock_()); !r)
    return std::unexpected(storage_failure(r.error()));
  return {};
}

}  // namespace velto::service
