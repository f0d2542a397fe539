/*
 * Exercises the history from entry to file and back. Entries go in through HistoryStore::add,
 * which numbers them and writes the file; a second store, or the same one after reset_cache, then
 * shows what really reached the disk. Other tests put damaged text or a directory in the file's
 * place and check that the store starts empty, gives its reason through problem() and recovers
 * with the next entry. The text format and the search are tested directly, without a store.
 */
#include "settings/history.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "settings/settings.hpp"
#include "support/temp_data_home.hpp"

namespace velto::settings {
namespace {

using velto::testing::TempDataHome;

// Has to name the same path the store uses, because tests plant files and directories here and
// expect the store to run into them.
std::filesystem::path history_file(const TempDataHome& home) {
  return home.root() / "com.tryvelto.velto" / "history.json";
}

// The mask drops the file type bits and keeps the permission, set-id and sticky bits, so a plain
// private file compares equal to 0600.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Creates the directory first, since this runs before a store has had a chance to. The stream is a
// temporary that closes at the end of its statement, so the text is on file when the function
// returns.
void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The id is left at 0 because the store assigns the real one and returns it from add. The
// application and the mode are fixed, as these tests tell entries apart by text, time and id.
HistoryEntry entry(std::string original, std::string answer, std::uint64_t time_ms = 1000) {
  return HistoryEntry{0, time_ms, "org.gnome.TextEditor", std::move(original), std::move(answer), "translate"};
}

// Keeps the order of the list, so a comparison checks both which entries are left and that the
// newest comes first.
std::vector<std::uint64_t> ids_of(const std::vector<HistoryEntry>& entries) {
  std::vector<std::uint64_t> ids;
  for (const HistoryEntry& each : entries) ids.push_back(each.id);
  return ids;
}

TEST(HistoryStore, KeepsTheLastTwoHundredNewestFirstInAFileOnlyItsOwnerReads) {
  TempDataHome home;
  HistoryStore store;
  EXPECT_TRUE(store.list().empty());
  EXPECT_FALSE(std::filesystem::exists(history_file(home)));  // reading never writes

  // Five entries more than the store keeps. Ids start at 1 in a new history, so each id equals the
  // loop counter.
  for (std::uint64_t i = 1; i <= kMaxHistoryEntries + 5; ++i) {
    const auto added = store.add(entry("line " + std::to_string(i), "answer " + std::to_string(i), 1000 + i));
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(added->id, i);
    // Looks at the file right after its creation, when no earlier file could have passed on its
    // permissions; the check after the loop covers the rewrites.
    if (i == 1) {
      EXPECT_EQ(mode_of(history_file(home)), 0600u);
    }
  }
  const std::vector<HistoryEntry> kept = store.list();
  ASSERT_EQ(kept.size(), kMaxHistoryEntries);
  // The five oldest went; the newest comes first.
  EXPECT_EQ(kept.front(), (HistoryEntry{205, 1205, "org.gnome.TextEditor", "line 205", "answer 205", "translate"}));
  // With 205 entries added and 200 kept, ids 1 to 5 are gone and 6 is the oldest left.
  EXPECT_EQ(kept.back().id, 6u);
  EXPECT_EQ(mode_of(history_file(home)), 0600u);

  // A fresh store reads the same back, and goes on numbering after it.
  HistoryStore fresh;
  // This store has no entries in memory from the loop, so an equal list proves that the file holds
  // each field and the order.
  EXPECT_EQ(fresh.list(), kept);
  EXPECT_FALSE(fresh.problem());
  const auto next = fresh.add(entry("late", "spät"));
  ASSERT_TRUE(next);
  // Numbering follows the highest id in the file, 205, and not the count of entries, 200, which
  // would give an id already in use.
  EXPECT_EQ(next->id, 206u);
  // The list was full, so adding 206 pushed out 6.
  EXPECT_EQ(fresh.list().back().id, 7u);
}

TEST(HistoryStore, AFileOthersCouldReadBecomesPrivateAtEveryRewrite) {
  TempDataHome home;
  HistoryStore store;
  ASSERT_TRUE(store.add(entry("uno", "one")));
  ASSERT_TRUE(store.add(entry("dos", "two")));
  // The unary plus turns each lambda into a plain function pointer. Two lambdas have different
  // types, and the braced list needs one common type.
  for (const auto& change : {+[](HistoryStore& s) { return s.add(entry("tres", "three")).has_value(); },
                             +[](HistoryStore& s) { return s.remove(s.list().back().id).has_value(); }}) {
    ::chmod(history_file(home).c_str(), 0644);
    // Adding and removing both rewrite the file, and either one must restore the private mode that
    // chmod has just widened.
    ASSERT_TRUE(change(store));
    EXPECT_EQ(mode_of(history_file(home)), 0600u);
  }
}

TEST(HistoryStore, DeletesOneEntryOrAllOfThemAndTheFile) {
  TempDataHome home;
  HistoryStore store;
  for (const char* line : {"a", "b", "c"}) ASSERT_TRUE(store.add(entry(line, line)));
  // The entries were numbered 1, 2 and 3, so taking out 2 leaves 3 and 1, newest first.
  ASSERT_TRUE(store.remove(2));
  EXPECT_EQ(ids_of(store.list()), (std::vector<std::uint64_t>{3, 1}));
  // Drops what the store holds in memory, so the next list comes from the file.
  store.reset_cache();
  EXPECT_EQ(ids_of(store.list()), (std::vector<std::uint64_t>{3, 1}));  // removed from the file too

  // Removing the same id again is an error with a message, unlike clearing a history that is
  // already empty.
  const auto unknown = store.remove(2);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "No history entry has the id 2");
  EXPECT_EQ(store.find(3)->original, "c");
  EXPECT_FALSE(store.find(2));

  ASSERT_TRUE(store.clear());
  EXPECT_TRUE(store.list().empty());
  EXPECT_FALSE(std::filesystem::exists(history_file(home)));
  EXPECT_TRUE(store.clear());  // nothing to remove is no failure
  // An id a page may still show is never given to a new entry.
  const auto added = store.add(entry("d", "d"));
  ASSERT_TRUE(added);
  // Ids 1 to 3 were given out before the clear. The file is gone by now, so it is the store itself
  // that remembers to go on with 4.
  EXPECT_EQ(added->id, 4u);
}

TEST(HistoryStore, AFailedWriteKeepsTheEntriesItHad) {
  TempDataHome home;
  HistoryStore store;
  ASSERT_TRUE(store.add(entry("kept", "kept")));
  // From here the first entry exists only in the store's memory, which is what the last check
  // relies on.
  std::filesystem::remove(history_file(home));
  std::filesystem::create_directories(history_file(home));  // a directory in the way
  const auto added = store.add(entry("lost", "lost"));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "Failed to write the history file: Is a directory");
  // The entry that could not be written is not kept in memory either, so the list does not show
  // something that would be gone after a restart.
  EXPECT_EQ(ids_of(store.list()), (std::vector<std::uint64_t>{1}));
}

// One unusable history file. The name becomes part of the test's name, where GoogleTest takes only
// letters, digits and underscores.
struct UnreadableCase {
  const char* name;
  std::string file;  // empty: a directory where the file should be
  const char* problem;
};

class UnreadableHistory : public ::testing::TestWithParam<UnreadableCase> {};

// Whatever the file holds, the program starts with an empty history, says
// why, leaves the settings as they were, and the next entry is kept.
TEST_P(UnreadableHistory, StartsEmptySaysSoAndLeavesTheSettingsAlone) {
  TempDataHome home;
  // Kept as a string so that the settings file can be compared byte for byte at the end.
  const std::string settings = R"({"target_language":"de","history_enabled":true})";
  home.write_settings_file(settings);
  if (GetParam().file.empty()) {
    std::filesystem::create_directories(history_file(home));
  } else {
    write(history_file(home), GetParam().file);
  }
  HistoryStore store;
  EXPECT_TRUE(store.list().empty());
  // Asked after list(), by which time the store must have tried to read the file.
  EXPECT_EQ(store.problem(), GetParam().problem);
  SettingsStore settings_store;
  EXPECT_EQ(settings_store.get_target_language(), "de");
  EXPECT_TRUE(settings_store.is_history_enabled());
  EXPECT_EQ(home.read_settings_file(), settings);

  if (GetParam().file.empty()) return;  // nothing can replace a directory
  ASSERT_TRUE(store.add(entry("neu", "new")));
  // A successful write replaces the damaged file, so the problem is over and no longer reported.
  EXPECT_FALSE(store.problem());
  HistoryStore fresh;
  // Exactly one entry: nothing was salvaged from the damaged file.
  ASSERT_EQ(fresh.list().size(), 1u);
  EXPECT_EQ(fresh.list().front().original, "neu");
}

// Damaged contents of every kind listed below give this one message. Only the directory case,
// where reading itself fails, names the system's error.
constexpr const char* kDamaged = "The history file is damaged: the history starts empty";

// Each text has a single flaw, and one bad entry is enough to discard the whole file. In
// one_id_twice both entries are well formed and only share the id 1. The byte FF in not_utf8 can't
// occur in UTF-8. The blank case holds a line break because an empty string selects the directory
// case.
INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableHistory,
    ::testing::Values(
        UnreadableCase{"cut_short", R"({"entries": [{"id": 1, "time": 5, "app": "a")", kDamaged},
        UnreadableCase{"blank", "\n", kDamaged}, UnreadableCase{"a_list", "[]", kDamaged},
        UnreadableCase{"entries_not_a_list", R"({"entries": {}})", kDamaged},
        UnreadableCase{"an_entry_without_its_answer",
                       R"({"entries": [{"id": 1, "time": 5, "app": "a", "original": "o", "mode": "translate"}]})",
                       kDamaged},
        UnreadableCase{"a_time_as_text",
                       R"({"entries": [{"id": 1, "time": "5", "app": "a", "original": "o", "answer": "x",)"
                       R"( "mode": "translate"}]})",
                       kDamaged},
        UnreadableCase{"a_negative_id",
                       R"({"entries": [{"id": -1, "time": 5, "app": "a", "original": "o", "answer": "x",)"
                       R"( "mode": "translate"}]})",
                       kDamaged},
        UnreadableCase{"one_id_twice",
                       R"({"entries": [{"id": 1, "time": 5, "app": "a", "original": "o", "answer": "x", "mode": "m"},)"
                       R"( {"id": 1, "time": 6, "app": "a", "original": "p", "answer": "y", "mode": "m"}]})",
                       kDamaged},
        UnreadableCase{"not_utf8",
                       "{\"entries\": [{\"id\": 1, \"time\": 5, \"app\": \"a\", \"original\": \"\xFF\","
                       " \"answer\": \"x\", \"mode\": \"m\"}]}",
                       kDamaged},
        UnreadableCase{"a_directory", "",
                       "The history file could not be read (Is a directory): the history starts empty"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first entry has quotes, a line break, an accent and a time of 1767225600000, which does not
// fit in 32 bits. The second shows that empty texts and a gap between ids are valid.
TEST(History, WrittenTextsReadBackAndTextThatIsNotUtf8IsRefused) {
  const std::vector<HistoryEntry> entries{
      {1, 1767225600000, "kitty", "línea \"uno\"\n", "[en] line \"one\"", "both"},
      {9, 1, "", "", "", "rewrite"},
  };
  const auto text = serialize_history(entries);
  ASSERT_TRUE(text);
  EXPECT_EQ(parse_history(*text), entries);
  EXPECT_EQ(serialize_history({}), "{\"entries\": []}\n");
  const auto bad = serialize_history({{1, 1, "a", "bad \xFF", "x", "translate"}});
  ASSERT_FALSE(bad);
  // The message is compared by its beginning only, since the rest is the detail of the particular
  // failure.
  EXPECT_TRUE(bad.error().starts_with("Failed to serialize the history: ")) << bad.error();
  EXPECT_EQ(bad.error().find("bad"), std::string::npos);  // no word of the text
}

// One search: the two texts of an entry, what is looked for, and whether the entry should be
// found.
struct SearchCase {
  const char* name;
  const char* original;
  const char* answer;
  const char* query;
  bool found;
};

class HistorySearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(HistorySearch, MatchesOriginalOrAnswerWithoutRegardToCase) {
  const SearchCase& c = GetParam();
  // The application is set to a word that one case searches for: "firefox" must find nothing,
  // which shows that only the two texts are searched.
  const HistoryEntry searched{1, 1, "Firefox", c.original, c.answer, "translate"};
  EXPECT_EQ(history_entry_matches(searched, c.query), c.found);
}

// A query is trimmed first, so a blank one counts as empty and finds everything, while the space
// inside "o wor" still has to match. Case is ignored beyond ASCII: "ÉTÉ" finds "été". In the Greek
// case the query ends in the final form of sigma and the text in a capital, so both forms must
// fold to one letter. Accents still count, so "été" does not find "ete".
INSTANTIATE_TEST_SUITE_P(Cases, HistorySearch,
                         ::testing::Values(SearchCase{"empty_query_finds_all", "hola", "hello", "", true},
                                           SearchCase{"blank_query_finds_all", "hola", "hello", " \t", true},
                                           SearchCase{"in_the_original", "hola mundo", "hello world", "MUNDO", true},
                                           SearchCase{"in_the_answer", "hola mundo", "Hello World", "o wor", true},
                                           SearchCase{"query_trimmed", "hola mundo", "hello world", "  mundo ", true},
                                           SearchCase{"not_the_application", "hola", "hello", "firefox", false},
                                           SearchCase{"nowhere", "hola", "hello", "adiós", false},
                                           SearchCase{"latin_accents", "un été chaud", "a hot summer", "ÉTÉ", true},
                                           SearchCase{"latin_extended", "ŁÓDŹ", "Lodz", "łódź", true},
                                           SearchCase{"german_umlauts", "ÜBER", "over", "über", true},
                                           SearchCase{"greek_final_sigma", "ΚΌΣΜΟΣ", "world", "κόσμος", true},
                                           SearchCase{"cyrillic", "Привет, мир", "Hello, world", "ПРИВЕТ", true},
                                           SearchCase{"cyrillic_with_marks", "ЁЛКА", "fir", "ёлка", true},
                                           SearchCase{"armenian", "ԲԱՐԵՎ", "hello", "բարեվ", true},
                                           SearchCase{"other_scripts_as_they_are", "日本語のテキスト", "Japanese text",
                                                      "テキスト", true},
                                           SearchCase{"accent_is_not_case", "ete", "summer", "été", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velto::settings
