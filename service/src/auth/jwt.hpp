// HS256 JSON Web Tokens: the access tokens the service issues and checks.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velto::service {

std::string sign_jwt(const nlohmann::json& claims, std::string_view secret);

// Checks the header (alg HS256), the signature and, when present, "exp"
// against `now` (Unix seconds). Gives the claims.
std::expected<nlohmann::json, std::string> verify_jwt(std::string_view token, std::string_view secret,
                                                      std::int64_t now);

}  // namespace velto::service
