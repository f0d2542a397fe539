#pragma once
// Minisign signatures checked with libsodium. A public key is given as the
// base64 text of a whole minisign public-key file (or as its bare key line);
// a signature as the base64 text of a whole ".minisig" file. Both the
// prehashed ("ED", BLAKE2b-512 of the data) and the legacy ("Ed", the data
// itself) algorithms are accepted. A signature is good only when its key id is
// the trusted key's, the Ed25519 signature matches the data and the global
// signature covers the trusted comment.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velto::updater {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64_text);
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view base64_text);

// The key id as minisign prints it (hexadecimal, most significant byte first).
std::string key_id_hex(const std::array<unsigned char, 8>& key_id);

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::span<const unsigned char> data);

}  // namespace velto::updater
