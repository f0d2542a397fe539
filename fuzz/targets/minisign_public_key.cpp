// The updater's public key, as a build or configuration may give it: the
// base64 of a whole key file or its bare key line.
// Input: one mode byte, then either that text (even mode byte) or the key
// file itself, which the target encodes (odd).
// Checks: a parsed key verifies the genuine signature only when it is the
// genuine key.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/updater/minisign.hpp"
#include "support/checks.hpp"
#include "support/minisign_fixture.hpp"

using velto::fuzz::check;
namespace updater = velto::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const auto genuine = updater::parse_minisign_public_key(velto::fuzz::kPublicKey).value();
  static const auto signature =
      updater::parse_minisign_signature(velto::fuzz::base64(velto::fuzz::kPrehashedSignatureFile)).value();

  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string text = (data[0] & 1) ? velto::fuzz::base64(rest) : std::string(rest);
  const auto key = updater::parse_minisign_public_key(text);
  if (!key) {
    check(key.error().starts_with("Invalid public key: "), "a key error without its prefix");
    return 0;
  }
  const auto* signed_data = reinterpret_cast<const unsigned char*>(velto::fuzz::kSignedData.data());
  const auto verified = updater::verify_minisign(*key, signature, {signed_data, velto::fuzz::kSignedData.size()});
  check(!verified || (key->key == genuine.key && key->key_id == genuine.key_id),
        "a key other than the genuine one verified the genuine signature");
  return 0;
}
