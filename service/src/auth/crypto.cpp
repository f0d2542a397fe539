/*
 * Wraps libsodium calls so that callers deal in std::string and string_view, with raw bytes and
 * text held in the same type. Fallible steps return std::expected or bool, while hashing and
 * random generation return their result directly. The pieces build on each other: random tokens
 * pass through the base64url encoder, and the hex digest starts from the raw one. Password hashing
 * and checking form a pair joined only by the stored string.
 */
#include "auth/crypto.hpp"

#include <sodium.h>

namespace velto::service {

std::expected<void, std::string> init_crypto() {
  // sodium_init gives 1 when the library is already initialised, so only a negative result counts
  // as failure and a repeated call succeeds.
  if (sodium_init() < 0) return std::unexpected("libsodium could not be initialised");
  return {};
}

std::string base64url_encode(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // The encoded length includes the terminating NUL, which is cut off here: 32 bytes need a buffer
  // of 44 and leave 43 characters.
  out.resize(out.find('\0'));
  return out;
}

std::expected<std::string, std::string> base64url_decode(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at the first foreign character and still reports
  // success, so the text is valid only if the end pointer reached its last byte. Four characters
  // give at most three bytes, so a buffer of the text's size is large enough.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size())
    return std::unexpected("invalid base64url");
  out.resize(length);
  return out;
}

std::string random_token(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  return base64url_encode(raw);
}

std::string new_uuid() {
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  // Sets the version 4 and variant bits of a random UUID: 0xA7 in byte 6 becomes 0x47, and 0xF3 in
  // byte 8 becomes 0xB3.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 0xF]);
  }
  return out;
}

std::string sha256_raw(std::string_view data) {
  std::string out(crypto_hash_sha256_BYTES, '\0');
  crypto_hash_sha256(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(data.data()),
                     data.size());
  return out;
}

std::string sha256_hex(std::string_view data) {
  std::string raw = sha256_raw(data);
  // Two digits per byte plus the NUL that sodium_bin2hex writes: 32 bytes need 65, and pop_back
  // leaves 64.
  std::string out(raw.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  out.pop_back();
  return out;
}

std::string hmac_sha256(std::string_view key, std::string_view message) {
  crypto_auth_hmacsha256_state state;
  // The multi-part interface takes a key of any length, whereas the one-shot call expects a
  // fixed-size key.
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  std::string out(crypto_auth_hmacsha256_BYTES, '\0');
  crypto_auth_hmacsha256_final(&state, reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Fuzz builds only: the cheapest Argon2id, so a fuzzer runs thousands of
// sign-ins a second instead of a few.
constexpr unsigned long long kPasswordOpsLimit = crypto_pwhash_OPSLIMIT_MIN;
constexpr std::size_t kPasswordMemLimit = crypto_pwhash_MEMLIMIT_MIN;
#else
constexpr unsigned long long kPasswordOpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr std::size_t kPasswordMemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;
#endif

std::expected<std::string, std::string> hash_password(std::string_view password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), kPasswordOpsLimit, kPasswordMemLimit,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    return std::unexpected("out of memory while hashing the password");
  // The string carries the salt, the limits and the algorithm, so verify_password needs none of
  // them passed in and still checks hashes made under other limits.
  return std::string(out);
}

bool verify_password(std::string_view hash, std::string_view password) {
  // libsodium reads the hash up to its NUL, which a string_view does not guarantee, hence the
  // copy.
  std::string stored(hash);
  return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

}  // namespace velto::service
