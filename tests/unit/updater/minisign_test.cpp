// Signatures made by the minisign tool, checked against the configured key.
#include <gtest/gtest.h>

#include "app/updater/minisign.hpp"
#include "fixtures.hpp"
#include "velto/build_config.hpp"

namespace velto::updater {
namespace {

using namespace testing;

// Every test gets a fresh key pair in folder a, where some tests also read the files the tool
// wrote.
class Minisign : public ::testing::Test {
 protected:
  TempDir dir;
  MinisignKeys keys = make_minisign_keys(dir.path() / "a");
  Bytes data = to_bytes("the package bytes");

  // Parses the key, then the signature, then verifies, and returns the first error. The tests rely
  // on this order to tell from the text which step refused.
  std::expected<void, std::string> check(const std::string& public_key, const std::string& signature,
                                         const Bytes& signed_data) {
    auto key = parse_minisign_public_key(public_key);
    if (!key) return std::unexpected(key.error());
    auto sig = parse_minisign_signature(signature);
    if (!sig) return std::unexpected(sig.error());
    return verify_minisign(*key, *sig, signed_data);
  }
};

TEST_F(Minisign, AcceptsPrehashedAndLegacySignatures) {
  for (const bool legacy : {false, true}) {
    const auto signature = minisign_sign(keys, data, legacy);
    // Confirms that the tool really produced the two different formats, so the loop does not check
    // one of them twice.
    EXPECT_EQ(parse_minisign_signature(signature)->prehashed, !legacy);
    const auto result = check(keys.public_key, signature, data);
    EXPECT_TRUE(result) << (legacy ? "legacy: " : "prehashed: ") << result.error();
  }
}

TEST_F(Minisign, AcceptsTheBareKeyLine) {
  const auto file = parse_minisign_public_key(keys.public_key);
  ASSERT_TRUE(file);
  // Line two of the decoded file is the key itself.
  const std::string pub = read_file(dir.path() / "a" / "key.pub");
  // Takes what lies between the first and second newline: with those at p and q, that is q - p - 1
  // characters from p + 1.
  const auto line = pub.substr(pub.find('\n') + 1, pub.find('\n', pub.find('\n') + 1) - pub.find('\n') - 1);
  const auto bare = parse_minisign_public_key(line);
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->key, file->key);
  // The tool writes the id without leading zeros (one key in sixteen has 15 digits or fewer).
  std::string comment_id = pub.substr(pub.find("key ") + 4, pub.find('\n') - pub.find("key ") - 4);
  // Pads to the 16 digits key_id_hex is expected to give: a 15-digit id gets one zero, a full one
  // none.
  comment_id.insert(0, 16 - comment_id.size(), '0');
  EXPECT_EQ(key_id_hex(bare->key_id), comment_id);
}

TEST_F(Minisign, RefusesWhatTheKeyDidNotSign) {
  const auto other = make_minisign_keys(dir.path() / "b");
  // Must run before payload.minisig is read below, as signing is what writes that file.
  const auto signature = minisign_sign(keys, data);
  Bytes tampered = data;
  // Flips one bit of the fourth byte, turning the space after "the" into "!" while the length
  // stays the same.
  tampered[3] ^= 1;

  // A signature whose trusted comment was changed after signing.
  const std::string decoded_sig = read_file(dir.path() / "a" / "payload.minisig");
  std::string forged = decoded_sig;
  // Turns 1700000000 into 91700000000. The signature over the data is still good, so only the one
  // covering the trusted comment can fail.
  forged.replace(forged.find("timestamp:"), 10, "timestamp:9");

  struct Case {
    const char* name;
    std::string public_key;
    std::string signature;
    Bytes data;
    const char* error;
  };
  // A signature by another key must be reported as such, not as damaged data, so the two first
  // rows expect different texts.
  const Case cases[] = {
      {"tampered data", keys.public_key, signature, tampered, "the signature does not match the data"},
      {"other key", other.public_key, signature, data, "not with the trusted key"},
      {"forged trusted comment", keys.public_key, base64(forged), data, "trusted comment's signature"},
      {"not base64", keys.public_key, "%%%", data, "Invalid signature"},
      {"not a signature file", keys.public_key, base64("hello\nworld\n"), data, "Invalid signature"},
      {"empty", keys.public_key, "", data, "Invalid signature"},
      {"bad key", base64("untrusted comment: x\nAAAA\n"), signature, data, "Invalid public key"},
  };
  for (const auto& c : cases) {
    const auto result = check(c.public_key, c.signature, c.data);
    ASSERT_FALSE(result) << c.name;
    EXPECT_NE(result.error().find(c.error), std::string::npos) << c.name << ": " << result.error();
  }
}

// Only checks that the key built into the program can be parsed; no signature is verified with it.
TEST(MinisignKey, ReadsTheConfiguredReleaseKey) {
  const auto key = parse_minisign_public_key(build_config::kUpdaterPubkey);
  ASSERT_TRUE(key) << key.error();
}

}  // namespace
}  // namespace velto::updater
