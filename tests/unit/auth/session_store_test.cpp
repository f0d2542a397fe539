#include "auth/session_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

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
  EXPECT_EQ(parse_stored_items(R"({"items":{"k":"v"}})"), (StoredItems{.items = {{"k", "v"}}}));
  for (const char* text : {"{", R"({"base_url":"u"})", R"({"base_url":1,"items":{}})", R"({"base_url":"u","items":[]})",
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

// A session only ever goes back to the service that gave it: the program's
// read at its start drops the items of another address, on disk too, and the
// settings page is told once that the user was signed out.
TEST(SessionStore, TheProgramsReadDropsTheItemsOfAnotherAddress) {
  TempDataHome home;
  SessionStore store;
  ASSERT_TRUE(store.set_item(kService, session_key_for(kService), R"({"access_token":"a"})"));
  ASSERT_TRUE(store.set_item(kService, session_key_for(kService) + "-code-verifier", "v"));
  EXPECT_FALSE(store.take_dropped_session());
  EXPECT_EQ(store.session_item(kOther), std::nullopt);
  EXPECT_EQ(SessionStore().get_item(kOther, session_key_for(kService)), std::nullopt);
  EXPECT_EQ(SessionStore().get_item(kOther, session_key_for(kService) + "-code-verifier"), std::nullopt);
  EXPECT_TRUE(store.take_dropped_session());
  EXPECT_FALSE(store.take_dropped_session());
}

// Moving to another address at run time: the old address's client still
// reads and ends its session (the program names the new address already);
// the new client's first read of its own session drops whatever the old one
// left behind (its service was down), and only a session counts as one.
TEST(SessionStore, TheNewAddresssClientDropsWhatTheOldOneLeft) {
  struct Case {
    const char* name;
    std::vector<std::string> left;  // suffixes of the old address's key still stored
    bool signed_out;
  };
  for (const Case& c :
       {Case{"the old client ended its session", {}, false}, Case{"its service was down", {"", "-user"}, true},
        Case{"only a verifier was left", {"-code-verifier"}, false}}) {
    SCOPED_TRACE(c.name);
    TempDataHome home;
    SessionStore store;
    const std::string old_key = session_key_for(kService);
    ASSERT_TRUE(store.set_item(kService, old_key, R"({"access_token":"a"})"));
    // The program moved on to kOther; the old client reads its session still.
    EXPECT_EQ(store.get_item(kOther, old_key), R"({"access_token":"a"})");
    ASSERT_TRUE(store.remove_item(kOther, old_key));
    for (const std::string& suffix : c.left) ASSERT_TRUE(store.set_item(kOther, old_key + suffix, "x"));
    ASSERT_TRUE(store.set_item(kOther, session_key_for(kOther) + "-code-verifier", "mine"));
    EXPECT_EQ(store.get_item(kOther, session_key_for(kOther)), std::nullopt);
    EXPECT_EQ(store.take_dropped_session(), c.signed_out);
    for (const std::string& suffix : c.left) EXPECT_EQ(SessionStore().get_item(kOther, old_key + suffix), std::nullopt);
    EXPECT_EQ(SessionStore().get_item(kOther, session_key_for(kOther) + "-code-verifier"), "mine");
  }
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
