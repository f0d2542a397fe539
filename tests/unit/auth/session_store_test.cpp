#include "auth/session_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "posix/files.hpp"
#include "support/temp_data_home.hpp"

namespace velto::auth {
namespace {

using velto::testing::TempDataHome;

const std::string kService = "https://service.example";
const std::string kOther = "https://other.example";

// The page's storageKeyFor: "velto-auth@" and btoa(address) without its padding.
TEST(SessionKey, IsThePagesKeyForTheAddress) {
  struct Case {
    const char* name;
    std::string address;
    std::string key;
  };
  for (const Case& c :
       {Case{"no padding", "abc", "velto-auth@YWJj"}, Case{"one byte over", "abcd", "velto-auth@YWJjZA"},
        Case{"two bytes over", "abcde", "velto-auth@YWJjZGU"},
        Case{"an address", "http://127.0.0.1:54330", "velto-auth@aHR0cDovLzEyNy4wLjAuMTo1NDMzMA"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(session_key_for(c.address), c.key);
  }
}

TEST(SessionTokens, ReadsTheClientsSessionAndRefusesOneWithoutAToken) {
  const auto tokens = session_tokens(R"({"access_token":"a","refresh_token":"r","expires_at":1700000000,"user":{}})");
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->access_token, "a");
  EXPECT_EQ(tokens->refresh_token, "r");
  EXPECT_EQ(tokens->expires_at, 1700000000);
  for (const char* text :
       {"", "null", "[]", R"({"refresh_token":"r"})", R"({"access_token":""})", R"({"access_token":7})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(session_tokens(text));
  }
}

TEST(StoredItems, RoundTripAndRefuseWrongTypes) {
  const StoredItems stored{.base_url = kService, .items = {{"k", "v"}, {"k-code-verifier", "x"}}};
  EXPECT_EQ(parse_stored_items(serialize_stored_items(stored)), stored);
  for (const char* text : {"{", R"({"items":{}})", R"({"base_url":1,"items":{}})", R"({"base_url":"u","items":[]})",
                           R"({"base_url":"u","items":{"k":1}})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_stored_items(text));
  }
}

TEST(SessionStore, KeepsItemsAcrossStartsInAnOwnerOnlyFile) {
  TempDataHome home;
  {
    SessionStore store;
    EXPECT_FALSE(store.in_use());
    ASSERT_TRUE(store.set_item(kService, "k", "v"));
  }
  struct stat info {};
  ASSERT_EQ(stat(get_session_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  SessionStore later;
  EXPECT_TRUE(later.in_use());
  EXPECT_EQ(later.get_item(kService, "k"), "v");
  ASSERT_TRUE(later.remove_item(kService, "k"));
  EXPECT_EQ(SessionStore().get_item(kService, "k"), std::nullopt);
}

// A session only ever goes back to the service that gave it: asked for
// another address, the store forgets the first one's items, on disk too.
TEST(SessionStore, DropsTheItemsOfAnotherAddress) {
  TempDataHome home;
  SessionStore store;
  ASSERT_TRUE(store.set_item(kService, session_key_for(kService), R"({"access_token":"a"})"));
  EXPECT_FALSE(store.take_dropped_session());
  EXPECT_EQ(store.session_item(kOther), std::nullopt);
  EXPECT_EQ(store.get_item(kOther, session_key_for(kService)), std::nullopt);
  EXPECT_EQ(SessionStore().session_item(kService), std::nullopt);
  // The settings page is told once that the user was signed out.
  EXPECT_TRUE(store.take_dropped_session());
  EXPECT_FALSE(store.take_dropped_session());
  // Moving on from an address that had nothing stored signs nobody out.
  EXPECT_EQ(store.session_item(kService), std::nullopt);
  EXPECT_FALSE(store.take_dropped_session());
}

// The program's own read marks nothing; a page's first read marks the
// sessions as kept by the program.
TEST(SessionStore, OnlyAPagesReadMarksTheStoreInUse) {
  TempDataHome home;
  SessionStore store;
  EXPECT_EQ(store.session_item(kService), std::nullopt);
  EXPECT_FALSE(store.in_use());
  EXPECT_EQ(store.get_item(kService, "k"), std::nullopt);
  EXPECT_TRUE(store.in_use());
}

TEST(SessionStore, AnUnreadableFileHoldsNoSession) {
  TempDataHome home;
  std::filesystem::create_directories(std::filesystem::path(get_session_path()).parent_path());
  ASSERT_TRUE(posix::write_file_atomically(get_session_path(), "not json"));
  EXPECT_EQ(SessionStore().session_item(kService), std::nullopt);
}

TEST(SessionStore, ARefreshReplacesTheSessionOnlyIfThePageDidNotChangeIt) {
  TempDataHome home;
  SessionStore store;
  const std::string key = session_key_for(kService);
  ASSERT_TRUE(store.set_item(kService, key, R"({"access_token":"a1","refresh_token":"r1"})"));
  auto replaced = store.replace_refreshed(kService, "r1", R"({"access_token":"a2","refresh_token":"r2"})");
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(*replaced);
  EXPECT_EQ(session_tokens(*store.session_item(kService))->access_token, "a2");
  // The page refreshed meanwhile (r2 -> r3): the program's result from r2 is dropped.
  ASSERT_TRUE(store.set_item(kService, key, R"({"access_token":"a3","refresh_token":"r3"})"));
  replaced = store.replace_refreshed(kService, "r2", R"({"access_token":"a4","refresh_token":"r4"})");
  ASSERT_TRUE(replaced);
  EXPECT_FALSE(*replaced);
  EXPECT_EQ(session_tokens(*SessionStore().session_item(kService))->access_token, "a3");
}

}  // namespace
}  // namespace velto::auth
