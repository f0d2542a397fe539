// The update signature, as a hostile manifest may carry it.
// Input: one mode byte, then either the base64 text as the manifest carries
// it (even mode byte) or the ".minisig" file itself, which the target
// encodes (odd), so mutations reach the file's lines directly.
// Checks: a parsed signature is verified against the trusted key and the
// signed data; it verifies only when it is one of the two genuine signatures
// (nothing else, no altered trusted comment, passes).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/updater/minisign.hpp"
#include "support/checks.hpp"
#include "support/minisign_fixture.hpp"

using velto::fuzz::check;
namespace updater = velto::updater;

namespace {

bool same(const updater::MinisignSignature& a, const updater::MinisignSignature& b) {
  return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const auto key = updater::parse_minisign_public_key(velto::fuzz::kPublicKey).value();
  static const auto prehashed =
      updater::parse_minisign_signature(velto::fuzz::base64(velto::fuzz::kPrehashedSignatureFile)).value();
  static const auto legacy =
      updater::parse_minisign_signature(velto::fuzz::base64(velto::fuzz::kLegacySignatureFile)).value();

  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string text = (data[0] & 1) ? velto::fuzz::base64(rest) : std::string(rest);
  const auto signature = updater::parse_minisign_signature(text);
  if (!signature) {
    check(signature.error().starts_with("Invalid signature: "), "a signature error without its prefix");
    return 0;
  }
  check(updater::key_id_hex(signature->key_id).size() == 16, "a key id is not 16 hexadecimal digits");
  const auto* signed_data = reinterpret_cast<const unsigned char*>(velto::fuzz::kSignedData.data());
  const auto verified = updater::verify_minisign(key, *signature, {signed_data, velto::fuzz::kSignedData.size()});
  check(!verified || same(*signature, prehashed) || same(*signature, legacy),
        "a signature other than the genuine ones verified");
  if (!verified) check(verified.error().starts_with("Signature verification failed: "), "an error without its prefix");
  return 0;
}
