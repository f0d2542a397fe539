/*
 * Tests where the service key is kept and when it is handed out. SecretStore holds one key
 * together with the address it belongs to, writes both to a private file and gives the key only to
 * a caller who names that same address. parse_secrets and serialize_secrets, the text side of that
 * file, are tested without a store.
 */
#include "settings/secrets.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_data_home.hpp"

namespace velto::settings {
namespace {

using velto::testing::TempDataHome;

// Leaves out the file type bits, so the result can be compared with 0600 directly.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Returns the bytes unchanged; a file that can't be opened gives an empty string.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SecretStore, TheKeyIsKeptInAFileOnlyItsOwnerReadsAndOnlyForItsAddress) {
  TempDataHome home;
  SecretStore store;
  EXPECT_FALSE(store.service_api_key_for("https://a.example"));
  EXPECT_FALSE(std::filesystem::exists(home.secrets_file()));  // reading never writes

  ASSERT_TRUE(store.set_service_key({"https://a.example", "key-a"}));
  EXPECT_EQ(mode_of(home.secrets_file()), 0600u);
  // The exact text is pinned: two spaces per level, members in alphabetical order and a line break
  // at the end.
  EXPECT_EQ(read(home.secrets_file()),
            "{\n  \"service\": {\n    \"api_key\": \"key-a\",\n    \"base_url\": \"https://a.example\"\n  }\n}\n");
  EXPECT_EQ(store.service_api_key_for("https://a.example"), "key-a");
  // Addresses are compared as text, so even a slash at the end makes another address and the key
  // is withheld.
  EXPECT_FALSE(store.service_api_key_for("https://a.example/"));
  EXPECT_FALSE(store.service_api_key_for("https://b.example"));

  // Another address replaces the key; a fresh store reads the file.
  ASSERT_TRUE(store.set_service_key({"https://b.example", "key-b"}));
  SecretStore fresh;
  EXPECT_EQ(fresh.service_api_key_for("https://b.example"), "key-b");
  // There is room for one key only: storing key-b removed key-a from the file as well.
  EXPECT_FALSE(fresh.service_api_key_for("https://a.example"));

  ASSERT_TRUE(store.clear_service_key());
  // Clearing deletes the file and does not leave an empty object behind.
  EXPECT_FALSE(std::filesystem::exists(home.secrets_file()));
  EXPECT_FALSE(store.service_api_key_for("https://b.example"));
  EXPECT_TRUE(store.clear_service_key());  // nothing to remove is no failure
}

TEST(SecretStore, AFileOthersCouldReadBecomesPrivateAtTheNextWrite) {
  TempDataHome home;
  std::filesystem::create_directories(home.secrets_file().parent_path());
  // The temporary stream is closed at the end of this statement, before the mode is widened.
  std::ofstream(home.secrets_file()) << "{}";
  ::chmod(home.secrets_file().c_str(), 0644);
  SecretStore store;
  ASSERT_TRUE(store.set_service_key({"https://a.example", "key-a"}));
  EXPECT_EQ(mode_of(home.secrets_file()), 0600u);
}

TEST(SecretStore, AFailedWriteKeepsTheOldKey) {
  TempDataHome home;
  SecretStore store;
  ASSERT_TRUE(store.set_service_key({"https://a.example", "key-a"}));
  std::filesystem::remove(home.secrets_file());
  std::filesystem::create_directories(home.secrets_file());  // a directory in the way
  const auto written = store.set_service_key({"https://b.example", "key-b"});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Failed to write the secrets file: Is a directory");
  // The old file is gone, so this answer comes from memory, which the failed write must not have
  // touched.
  EXPECT_EQ(store.service_api_key_for("https://a.example"), "key-a");
}

TEST(Secrets, UnreadableTextsHoldNoKeyAndWrittenOnesReadBack) {
  for (const char* text : {"", "{", "[]", R"({"service": "k"})", R"({"service": {"base_url": "https://a"}})",
                           R"({"service": {"base_url": "https://a", "api_key": 7}})"}) {
    // A text may be refused outright or read as holding no key; both are accepted here, and the
    // order of the test avoids looking into an empty result.
    const auto parsed = parse_secrets(text);
    EXPECT_TRUE(!parsed || !parsed->service_key) << text;
  }
  EXPECT_EQ(parse_secrets("{}"), Secrets{});
  // The quote inside the key would break the text if it were written without an escape.
  const Secrets secrets{ServiceKey{"https://a.example", "k\"ey"}};
  EXPECT_EQ(parse_secrets(serialize_secrets(secrets)), secrets);
}

}  // namespace
}  // namespace velto::settings
