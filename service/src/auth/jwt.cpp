/*
 * Issues and checks signed tokens of three base64url parts joined by dots: header, claims and
 * signature. Signing computes an HMAC over the encoded header and claims exactly as they appear in
 * the token. Verification runs in a fixed order: shape, decoding, algorithm, signature, and only
 * then the claims and their expiry.
 */
#include "auth/jwt.hpp"

#include "auth/crypto.hpp"

namespace velto::service {

std::string sign_jwt(const nlohmann::json& claims, std::string_view secret) {
  const std::string signing_input =
      base64url_encode(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url_encode(claims.dump());
  return signing_input + "." + base64url_encode(hmac_sha256(secret, signing_input));
}

std::expected<nlohmann::json, std::string> verify_jwt(std::string_view token, std::string_view secret,
                                                      std::int64_t now) {
  auto first = token.find('.');
  auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  // Exactly two dots are required: "a.b.c" gives positions 1 and 3, while "a.b" and "a.b.c.d" are
  // refused.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return std::unexpected("malformed token");
  auto header_text = base64url_decode(token.substr(0, first));
  auto claims_text = base64url_decode(token.substr(first + 1, second - first - 1));
  auto signature = base64url_decode(token.substr(second + 1));
  if (!header_text || !claims_text || !signature) return std::unexpected("malformed token");
  auto header = nlohmann::json::parse(*header_text, nullptr, false);
  // "alg" may be any JSON value: compare it as one, never read it as a string.
  if (!header.is_object() || !header.contains("alg") || header["alg"] != "HS256")
    return std::unexpected("unsupported algorithm");
  // The HMAC is taken over the received text, not over re-serialised JSON, so key order and
  // spacing in the claims cannot change the result.
  if (!constant_time_equals(*signature, hmac_sha256(secret, token.substr(0, second))))
    return std::unexpected("invalid signature");
  auto claims = nlohmann::json::parse(*claims_text, nullptr, false);
  if (!claims.is_object()) return std::unexpected("malformed claims");
  if (auto exp = claims.find("exp"); exp != claims.end()) {
    if (!exp->is_number()) return std::unexpected("malformed expiry");
    // A token is expired from the very second in "exp" onwards. Reading a double admits fractions:
    // 100.5 is still valid at 100 and expired at 101.
    if (exp->get<double>() <= static_cast<double>(now)) return std::unexpected("token has expired");
  }
  return claims;
}

}  // namespace velto::service
