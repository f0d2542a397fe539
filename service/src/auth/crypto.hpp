// Small wrappers over libsodium for the sign-in service: random tokens, hashes,
// HMAC, base64url and Argon2id password hashes.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace velto::service {

// Must be called once before any other function here.
std::expected<void, std::string> init_crypto();

std::string base64url_encode(std::string_view bytes);
std::expected<std::string, std::string> base64url_decode(std::string_view text);

// `bytes` random bytes as base64url text.
std::string random_token(std::size_t bytes = 32);
std::string new_uuid();

// Hex SHA-256: how tokens are kept in the database (never the tokens themselves).
std::string sha256_hex(std::string_view data);
std::string sha256_raw(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view message);

bool constant_time_equals(std::string_view a, std::string_view b);

std::expected<std::string, std::string> hash_password(std::string_view password);
bool verify_password(std::string_view hash, std::string_view password);

}  // namespace velto::service
