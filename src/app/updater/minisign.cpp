/*
 * Reads minisign public keys and signatures, which arrive as base64 around a text file that itself
 * holds base64 lines, and checks data against them with libsodium. Parsing only establishes the
 * shape and splits the bytes into fields; nothing is authenticated until verify_minisign has
 * succeeded. That check covers two signatures by the same key: one over the data, and one over the
 * first signature together with the trusted comment. The untrusted comment is covered by neither
 * and is not kept.
 */
#include "app/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace velto::updater {
namespace {

// Minisign files are a few hundred bytes; anything much larger is not one.
constexpr std::size_t kMaxEncodedLength = 16 * 1024;

bool sodium_ready() {
  // sodium_init returns 1 when the library was already set up, so only a negative result is a
  // failure. The static runs it once, even with several threads calling.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::expected<std::vector<unsigned char>, std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return std::unexpected("undecodable: libsodium is unusable");
  if (text.size() > kMaxEncodedLength) return std::unexpected("too long");
  // Rounded up to leave room for an incomplete last group: 56 characters get 45 bytes, though they
  // decode to 42 at most. The buffer is cut to the real length afterwards.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character and still reports
  // success, so the end must be compared with the end of the text to refuse trailing rubbish.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::unexpected("not valid base64");
  out.resize(length);
  return out;
}

// The views point into the given text, which must outlive them. Empty lines inside the text are
// kept, but a final newline adds none: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

}  // namespace

std::string key_id_hex(const std::array<unsigned char, 8>& key_id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  // The id is stored with its lowest byte first and shown as a number, so the bytes are written
  // backwards: 01 02 03 04 05 06 07 08 reads 0807060504030201.
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
    text += kHex[*it >> 4];
    text += kHex[*it & 0xF];
  }
  return text;
}

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64_text) {
  auto fail = [](const std::string& why) { return std::unexpected("Invalid public key: " + why); };
  // Either the encoded key file or its bare key line.
  std::string key_line(base64_text);
  // A bare key line is valid base64 as well, so decoding alone does not tell the forms apart; only
  // the comment prefix in the decoded bytes marks a whole file.
  if (auto file = decode_base64(base64_text); file && file->size() > kUntrustedPrefix.size()) {
    const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
    if (text.starts_with(kUntrustedPrefix)) {
      const auto lines = lines_of(text);
      if (lines.size() < 2) return fail("the key file has no key line");
      key_line = std::string(lines[1]);
    }
  }
  auto raw = decode_base64(key_line);
  if (!raw) return fail("key is " + raw.error());
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key, hence the
  // offsets 2 and 10 below.
  if (raw->size() != 42) return fail("a key has 42 bytes, this one has " + std::to_string(raw->size()));
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return fail("not an Ed25519 minisign key");
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view base64_text) {
  auto fail = [](const std::string& why) { return std::unexpected("Invalid signature: " + why); };
  auto file = decode_base64(base64_text);
  if (!file) return fail("the signature text is " + file.error());
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  const auto lines = lines_of(text);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature; further lines are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix)) return fail("not a minisign signature file");
  auto raw = decode_base64(lines[1]);
  // Here the 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!raw || raw->size() != 74) return fail("malformed signature line");
  MinisignSignature sig;
  // A capital D means the signature was made over a hash of the data, a small d over the data
  // itself; verify_minisign has to follow the same choice.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.prehashed = true;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.prehashed = false;
  } else {
    return fail("unknown signature algorithm");
  }
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
  if (!lines[2].starts_with(kTrustedPrefix)) return fail("missing trusted comment");
  // Stored without its prefix, because the global signature covers the comment's text alone.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return fail("malformed global signature");
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::span<const unsigned char> data) {
  if (!sodium_ready()) return std::unexpected(std::string("Signature verification failed: libsodium is unusable"));
  // Comparing the ids first gives an error that names both keys instead of a bare mismatch.
  if (signature.key_id != key.key_id)
    return std::unexpected("Signature verification failed: signed with key " + key_id_hex(signature.key_id) +
                           ", not with the trusted key " + key_id_hex(key.key_id));
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const unsigned char* message = data.data();
  std::size_t message_length = data.size();
  if (signature.prehashed) {
    // Minisign signs the 64-byte BLAKE2b digest, so the digest size is part of the format and a
    // shorter one would never verify.
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    message = digest.data();
    message_length = digest.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, message_length, key.key.data()) != 0)
    return std::unexpected(std::string("Signature verification failed: the signature does not match the data"));

  // The order matters: the 64 signature bytes first, then the comment. This ties the comment to
  // this very signature, so one taken from another release fails.
  std::vector<unsigned char> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0)
    return std::unexpected(
        std::string("Signature verification failed: the trusted comment's signature does not match"));
  return {};
}

}  // namespace velto::updater
