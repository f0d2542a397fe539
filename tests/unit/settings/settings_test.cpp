/*
 * Tests the settings record and its file through SettingsStore. The store reads the file on first
 * use, answers the getters from memory after that, and each setter writes the complete record
 * before the new value counts. Most tests therefore plant a file or change a value, call
 * reset_cache where the file must be read again, and compare the record or the exact text. The
 * last tests make writing fail in several ways and check that the old value and the old file
 * survive and that no partial file stays behind.
 */
#include "settings/settings.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/temp_data_home.hpp"

namespace velto::settings {
namespace {

using velto::testing::TempDataHome;

// The five values are target language, output mode, action mode, rewrite style and the onboarding
// flag. Members not named here take the defaults of the struct itself, including the standard
// instructions.
const Settings kDefaults{"en", "replace", "translate", "professional", false};

// Starts from the record that a file naming only "de" gives, then replaces the instructions and
// the chosen one, so a comparison also shows that the other members kept their defaults.
Settings with_instructions(std::vector<Instruction> instructions, std::string chosen) {
  Settings settings{"de", "replace", "translate", "professional", false};
  settings.instructions = std::move(instructions);
  settings.default_instruction = std::move(chosen);
  return settings;
}

// The same "de" record with the user's rules and the keys of the built-in rules that are off.
Settings with_app_rules(std::vector<AppRule> rules, std::vector<std::string> builtins_off) {
  Settings settings{"de", "replace", "translate", "professional", false};
  settings.app_rules = std::move(rules);
  settings.builtin_rules_off = std::move(builtins_off);
  return settings;
}

// The same "de" record with only the history switched on.
Settings with_history() {
  Settings settings{"de", "replace", "translate", "professional", false};
  settings.history_enabled = true;
  return settings;
}

// Here each of the first five members differs from its default, and the sixth value turns on the
// reading of keyboard devices, so a member lost in reading would show.
Settings with_service(std::string base_url) {
  Settings settings{"fr", "append", "both", "casual", true, true};
  settings.service_base_url = std::move(base_url);
  return settings;
}

TEST(SettingsStore, NoFileGivesDefaultsAndCreatesOnlyTheDirectory) {
  TempDataHome home;
  SettingsStore store;
  EXPECT_EQ(store.get_target_language(), "en");
  EXPECT_EQ(store.get_output_mode(), "replace");
  EXPECT_EQ(store.get_action_mode(), "translate");
  EXPECT_EQ(store.get_rewrite_style(), "professional");
  EXPECT_FALSE(store.is_onboarding_complete());
  EXPECT_TRUE(std::filesystem::is_directory(home.settings_file().parent_path()));
  EXPECT_FALSE(std::filesystem::exists(home.settings_file()));
  // The free function must give the same path the store uses, since it has no store to ask.
  EXPECT_EQ(get_settings_path(), home.settings_file().string());
}

// A file's text and the record it must give. The name ends up in the test's name, so it has only
// letters, digits and underscores.
struct ReadCase {
  const char* name;
  std::string file;
  Settings expected;
};

class SettingsReader : public ::testing::TestWithParam<ReadCase> {};

// There is no partial result. With a valid "de" and a number as action mode, the language falls
// back to "en" too, because one bad member rejects the file.
TEST_P(SettingsReader, ReadsTheFileOrFallsBackToTheWholeDefaultRecord) {
  TempDataHome home;
  SettingsStore store;
  // Written after the store was constructed and still seen, because the store reads at the first
  // load and not in its constructor.
  home.write_settings_file(GetParam().file);
  EXPECT_EQ(store.load_settings(), GetParam().expected);
  // Reading never writes.
  EXPECT_EQ(home.read_settings_file(), GetParam().file);
}

// The target language is required, and any other known member may be missing. A missing
// instruction list gives the standard ones, while an empty list means none. An instruction has
// exactly a name and a text, so a third member rejects the file. A known member given twice does
// so too, even with equal values, but unknown members may repeat, and a known name inside a nested
// object does not count as a repeat. Names and values are otherwise free in order and spacing.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsReader,
    ::testing::Values(
        ReadCase{"only_target_language",
                 R"({"target_language":"de"})",
                 {"de", "replace", "translate", "professional", false}},
        ReadCase{"all_members_any_order_any_space",
                 "{ \"onboarding_complete\" : true,\n\t\"rewrite_style\":\"casual\", \"action_mode\":\"both\","
                 "\"output_mode\":\"append\",\"target_language\":\"fr\"}  \n",
                 {"fr", "append", "both", "casual", true}},
        ReadCase{"the_chosen_service",
                 R"({"target_language":"fr","output_mode":"append","action_mode":"both","rewrite_style":"casual",)"
                 R"("onboarding_complete":true,"read_keyboard_devices":true,"service_base_url":"https://v.test"})",
                 with_service("https://v.test")},
        ReadCase{"file_before_instructions_keeps_the_default_ones",
                 R"({"target_language":"fr","output_mode":"append","action_mode":"both","rewrite_style":"casual",)"
                 R"("onboarding_complete":true,"read_keyboard_devices":true})",
                 {"fr", "append", "both", "casual", true, true}},
        ReadCase{"own_instructions_and_the_chosen_one",
                 R"({"target_language":"de","instructions":[{"name":"Pirate","text":"Talk like a pirate."},)"
                 R"({"text":"b","name":"A"}],"default_instruction":"Pirate"})",
                 with_instructions({{"Pirate", "Talk like a pirate."}, {"A", "b"}}, "Pirate")},
        ReadCase{"no_instructions_at_all", R"({"target_language":"de","instructions":[]})", with_instructions({}, "")},
        ReadCase{"instructions_not_a_list", R"({"target_language":"de","instructions":{"name":"A","text":"b"}})",
                 kDefaults},
        ReadCase{"instruction_without_text", R"({"target_language":"de","instructions":[{"name":"A"}]})", kDefaults},
        ReadCase{"instruction_with_a_third_member",
                 R"({"target_language":"de","instructions":[{"name":"A","text":"b","x":1}]})", kDefaults},
        ReadCase{"instruction_name_a_number", R"({"target_language":"de","instructions":[{"name":1,"text":"b"}]})",
                 kDefaults},
        ReadCase{"default_instruction_not_text", R"({"target_language":"de","default_instruction":false})", kDefaults},
        ReadCase{"instructions_given_twice", R"({"target_language":"de","instructions":[],"instructions":[]})",
                 kDefaults},
        ReadCase{
            "app_rules_and_builtins_turned_off",
            R"({"target_language":"de","app_rules":[{"app_id":"kitty","ignore":true,"action_mode":"",)"
            R"("target_language":"","instruction":null},{"instruction":"","target_language":"fr","app_id":"Gedit",)"
            R"("action_mode":"both","ignore":false}],"builtin_rules_off":["keepassxc"]})",
            with_app_rules({{"kitty", true, "", "", std::nullopt}, {"Gedit", false, "both", "fr", ""}}, {"keepassxc"})},
        ReadCase{"app_rules_not_a_list", R"({"target_language":"de","app_rules":{}})", kDefaults},
        ReadCase{"app_rule_without_ignore",
                 R"({"target_language":"de","app_rules":[{"app_id":"a","action_mode":"","target_language":"",)"
                 R"("instruction":null}]})",
                 kDefaults},
        ReadCase{"app_rule_ignore_a_string",
                 R"({"target_language":"de","app_rules":[{"app_id":"a","ignore":"yes","action_mode":"",)"
                 R"("target_language":"","instruction":null}]})",
                 kDefaults},
        ReadCase{"app_rule_instruction_a_number",
                 R"({"target_language":"de","app_rules":[{"app_id":"a","ignore":false,"action_mode":"",)"
                 R"("target_language":"","instruction":3}]})",
                 kDefaults},
        ReadCase{"builtin_rules_off_holding_a_number", R"({"target_language":"de","builtin_rules_off":[1]})",
                 kDefaults},
        ReadCase{"unknown_members_ignored",
                 R"({"target_language":"de","theme":[1,2],"theme":null})",
                 {"de", "replace", "translate", "professional", false}},
        ReadCase{"nested_known_name_is_not_a_duplicate",
                 R"({"target_language":"de","x":{"target_language":"fr"}})",
                 {"de", "replace", "translate", "professional", false}},
        ReadCase{"utf8_value",
                 "{\"target_language\":\"\xE6\x97\xA5\xE6\x9C\xAC\"}",
                 {"\xE6\x97\xA5\xE6\x9C\xAC", "replace", "translate", "professional", false}},
        ReadCase{"onboarding_without_target_language", R"({"onboarding_complete":true,"action_mode":"rewrite"})",
                 kDefaults},
        ReadCase{"malformed", R"({"target_language":"de",)", kDefaults}, ReadCase{"empty_file", "", kDefaults},
        ReadCase{"not_an_object", R"(["target_language","de"])", kDefaults},
        ReadCase{"number_for_action_mode", R"({"target_language":"de","action_mode":3})", kDefaults},
        ReadCase{"null_for_onboarding_complete", R"({"target_language":"de","onboarding_complete":null})", kDefaults},
        ReadCase{"string_for_onboarding_complete", R"({"target_language":"de","onboarding_complete":"true"})",
                 kDefaults},
        ReadCase{"number_for_read_keyboard_devices", R"({"target_language":"de","read_keyboard_devices":1})",
                 kDefaults},
        ReadCase{"history_kept", R"({"target_language":"de","history_enabled":true})", with_history()},
        ReadCase{"string_for_history_enabled", R"({"target_language":"de","history_enabled":"yes"})", kDefaults},
        ReadCase{"object_for_service_base_url", R"({"target_language":"de","service_base_url":{"url":"x"}})",
                 kDefaults},
        ReadCase{"null_target_language", R"({"target_language":null})", kDefaults},
        ReadCase{"member_given_twice", R"({"target_language":"de","output_mode":"append","output_mode":"append"})",
                 kDefaults},
        ReadCase{"invalid_utf8", "{\"target_language\":\"d\xFF\"}", kDefaults},
        ReadCase{"trailing_garbage", R"({"target_language":"de"} x)", kDefaults}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsStore, SetterWritesEveryMemberInTheFixedFormat) {
  TempDataHome home;
  SettingsStore store;
  // There is no file yet, so the one changed value is written together with the defaults of all
  // other members.
  ASSERT_TRUE(store.set_output_mode("append").has_value());
  // The whole text is pinned: the order of members, two spaces per level, each instruction on its
  // own line, empty lists as [] and no line break after the last brace.
  EXPECT_EQ(home.read_settings_file(),
            "{\n"
            "  \"target_language\": \"en\",\n"
            "  \"output_mode\": \"append\",\n"
            "  \"action_mode\": \"translate\",\n"
            "  \"rewrite_style\": \"professional\",\n"
            "  \"onboarding_complete\": false,\n"
            "  \"read_keyboard_devices\": false,\n"
            "  \"instructions\": [\n"
            "    {\"name\": \"More formal\", \"text\": \"Make it more formal.\"},\n"
            "    {\"name\": \"Shorter\", \"text\": \"Make it shorter, keeping every point.\"},\n"
            "    {\"name\": \"Fix grammar only\", \"text\": \"Fix only spelling and grammar; change nothing else.\"}\n"
            "  ],\n"
            "  \"default_instruction\": \"\",\n"
            "  \"app_rules\": [],\n"
            "  \"builtin_rules_off\": [],\n"
            "  \"service_base_url\": \"\",\n"
            "  \"history_enabled\": false\n"
            "}");
  ASSERT_TRUE(store.set_onboarding_complete(true).has_value());
  ASSERT_TRUE(store.set_read_keyboard_devices(true).has_value());
  ASSERT_TRUE(store.set_instructions({{"Kurz", "K\xC3\xBCrzer, \"bitte\""}}).has_value());
  ASSERT_TRUE(store.set_default_instruction("Kurz").has_value());
  // The three rules cover the three states of an instruction: not set, written as null; a name;
  // and an empty string. The last is a value of its own and must not turn into null.
  ASSERT_TRUE(store
                  .set_app_rules({{"org.keepassxc.KeePassXC", true, "", "", std::nullopt},
                                  {"Gedit", false, "rewrite", "de", "Kurz"},
                                  {"kitty", false, "", "", ""}})
                  .has_value());
  ASSERT_TRUE(store.set_builtin_rules_off({"bitwarden", "1password"}).has_value());
  // Only the end of the file is compared, from the onboarding flag on. The umlaut stays as its two
  // UTF-8 bytes, while the quotes are escaped.
  EXPECT_TRUE(home.read_settings_file().ends_with(
      "  \"onboarding_complete\": true,\n  \"read_keyboard_devices\": true,\n"
      "  \"instructions\": [\n    {\"name\": \"Kurz\", \"text\": \"K\xC3\xBCrzer, \\\"bitte\\\"\"}\n  ],\n"
      "  \"default_instruction\": \"Kurz\",\n"
      "  \"app_rules\": [\n"
      "    {\"app_id\": \"org.keepassxc.KeePassXC\", \"ignore\": true, \"action_mode\": \"\", "
      "\"target_language\": \"\", \"instruction\": null},\n"
      "    {\"app_id\": \"Gedit\", \"ignore\": false, \"action_mode\": \"rewrite\", "
      "\"target_language\": \"de\", \"instruction\": \"Kurz\"},\n"
      "    {\"app_id\": \"kitty\", \"ignore\": false, \"action_mode\": \"\", "
      "\"target_language\": \"\", \"instruction\": \"\"}\n"
      "  ],\n"
      "  \"builtin_rules_off\": [\"bitwarden\", \"1password\"],\n"
      "  \"service_base_url\": \"\",\n  \"history_enabled\": false\n}"));
  // Saves an empty list, which must stay different from a missing one: a file without the member
  // would bring the standard instructions back.
  ASSERT_TRUE(store.set_instructions({}).has_value());
  EXPECT_NE(home.read_settings_file().find("  \"instructions\": [],\n"), std::string::npos);
  // The getters below now answer from the file, so they check reading and writing together.
  store.reset_cache();
  EXPECT_TRUE(store.reads_keyboard_devices());
  EXPECT_TRUE(store.get_instructions().empty());
  // The chosen name stays although the list is empty now. The store does not tie the two together,
  // so whoever uses the name must expect that no instruction has it.
  EXPECT_EQ(store.get_default_instruction(), "Kurz");
  ASSERT_EQ(store.get_app_rules().size(), 3u);
  EXPECT_EQ(store.get_app_rules()[1], (AppRule{"Gedit", false, "rewrite", "de", "Kurz"}));
  // null is read back as no instruction, and the empty string two lines below as an empty string,
  // so the difference survives the file.
  EXPECT_EQ(store.get_app_rules()[0].instruction, std::nullopt);
  EXPECT_EQ(store.get_app_rules()[2].instruction, "");
  EXPECT_EQ(store.get_builtin_rules_off(), (std::vector<std::string>{"bitwarden", "1password"}));
  ASSERT_TRUE(store.set_service_base_url("https://velto.example.com").has_value());
  EXPECT_TRUE(
      home.read_settings_file().ends_with("  \"service_base_url\": \"https://velto.example.com\",\n"
                                          "  \"history_enabled\": false\n}"));
  ASSERT_TRUE(store.set_history_enabled(true).has_value());
  // This is the last member, so no comma follows it.
  EXPECT_TRUE(home.read_settings_file().ends_with("  \"history_enabled\": true\n}"));
  // Without this the two getters would only repeat what the setters had put in memory.
  store.reset_cache();
  EXPECT_EQ(store.get_service_base_url(), "https://velto.example.com");
  EXPECT_TRUE(store.is_history_enabled());
}

// Goes straight to serialize_settings, without a store or a file, to show that the texts inside
// the instruction list are checked too and not just the plain members.
TEST(SettingsStore, InstructionTextThatIsNotUtf8CannotBeSerialized) {
  Settings settings;
  settings.instructions = {{"ok", "bad \xFF"}};
  const auto text = serialize_settings(settings);
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(text.error().starts_with("Failed to serialize settings: "));
}

TEST(SettingsStore, TextIsWrittenAsUtf8WithStandardEscapes) {
  TempDataHome home;
  SettingsStore store;
  ASSERT_TRUE(store.set_target_language("\xC3\xA9t\xC3\xA9 \"q\" \\ /\n\t\x01").has_value());
  EXPECT_NE(
      home.read_settings_file().find("  \"target_language\": \"\xC3\xA9t\xC3\xA9 \\\"q\\\" \\\\ /\\n\\t\\u0001\",\n"),
      std::string::npos);
  store.reset_cache();
  // Read back from the file, the text must equal the one that was set, control characters
  // included.
  EXPECT_EQ(store.get_target_language(), "\xC3\xA9t\xC3\xA9 \"q\" \\ /\n\t\x01");
}

TEST(SettingsStore, TextThatIsNotUtf8CannotBeSerialized) {
  TempDataHome home;
  SettingsStore store;
  ASSERT_TRUE(store.set_target_language("de").has_value());
  // The text is refused before anything is written, so neither the file nor the value in memory
  // may change.
  const auto result = store.set_rewrite_style("bad\xFF");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Failed to serialize settings: ")) << result.error();
  EXPECT_EQ(store.get_rewrite_style(), "professional");
  // The file from the first write is still there with its language.
  EXPECT_NE(home.read_settings_file().find("\"de\""), std::string::npos);
}

// The first setter loads the file before it writes, which is how "de" survives. The record has no
// place for "theme", so that member is lost in the rewrite.
TEST(SettingsStore, ValuesAreStoredVerbatimAndUnknownMembersDropOnTheNextWrite) {
  TempDataHome home;
  SettingsStore store;
  home.write_settings_file(R"({"target_language":"de","theme":"dark"})");
  // The store takes any text as a mode. Callers have to check a mode themselves before they set
  // it.
  ASSERT_TRUE(store.set_action_mode("anything").has_value());
  EXPECT_EQ(store.get_action_mode(), "anything");
  EXPECT_EQ(store.get_target_language(), "de");
  EXPECT_EQ(home.read_settings_file().find("theme"), std::string::npos);
  store.reset_cache();
  EXPECT_EQ(store.get_action_mode(), "anything");
}

TEST(SettingsStore, MalformedFileIsReplacedByDefaultsPlusTheChangedField) {
  TempDataHome home;
  SettingsStore store;
  home.write_settings_file("{not json");
  // The setter loads first and gets the default record from the malformed text, then writes that
  // record with the new style. The old text is gone after this.
  ASSERT_TRUE(store.set_rewrite_style("casual").has_value());
  store.reset_cache();
  EXPECT_EQ(store.load_settings(), (Settings{"en", "replace", "translate", "casual", false}));
}

TEST(SettingsStore, FileChangedByAnotherProgramIsSeenOnlyAfterARestart) {
  TempDataHome home;
  SettingsStore store;
  home.write_settings_file(R"({"target_language":"de"})");
  // This first read fills the cache, so the second file written below is not looked at.
  EXPECT_EQ(store.get_target_language(), "de");
  home.write_settings_file(R"({"target_language":"fr"})");
  EXPECT_EQ(store.get_target_language(), "de");
}

TEST(SettingsStore, FailedWriteKeepsTheOldValueAndReportsTheSystemError) {
  TempDataHome home;
  SettingsStore store;
  // Loads the record while there is no file yet, so the failed write below has a value in memory
  // to keep.
  EXPECT_EQ(store.get_output_mode(), "replace");
  // A directory where the file should be: the rename over it fails.
  std::filesystem::create_directories(home.settings_file());
  const auto result = store.set_output_mode("append");
  ASSERT_FALSE(result.has_value());
  // The message ends with the system's own text for the error.
  EXPECT_EQ(result.error(), "Failed to write settings file: Is a directory");
  EXPECT_EQ(store.get_output_mode(), "replace");
  // No temporary file is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(home.settings_file().parent_path())) {
    // The only entry allowed is the directory that was put in the way, which has the settings
    // file's name.
    EXPECT_EQ(entry.path().filename(), "settings.json");
  }
}

// Temporary files carry the process id of their writer. A write clears away those whose process
// has ended and must leave every other file alone, since a running program may still be about to
// rename its own.
TEST(SettingsStore, AWriteRemovesTheTemporaryFilesOfWritersThatNoLongerRun) {
  TempDataHome home;
  SettingsStore store;
  ASSERT_TRUE(store.set_target_language("de").has_value());
  const auto directory = home.settings_file().parent_path();
  // A writer killed between naming its file and the rename: a process that has ended.
  const pid_t ended = fork();
  // _exit ends the child at once, without running exit handlers or flushing output buffers copied
  // from the parent, which could print test output twice.
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  // Collects the child, so that its process id is really free. An ended child that nobody has
  // waited for still counts as an existing process.
  waitpid(ended, nullptr, 0);
  // The pattern is the settings file's name, then .tmp-, the process id and a number.
  const std::string stale = "settings.json.tmp-" + std::to_string(ended) + "-0";
  // Carries this test's own process id, so its writer counts as running and the file has to stay.
  const std::string running = "settings.json.tmp-" + std::to_string(getpid()) + "-99";
  // Besides the stale file, three must survive: the running writer's, one with no process id in
  // its name, and one that belongs to another file although its process has ended.
  for (const std::string& name :
       {stale, running, std::string("settings.json.tmp-x"), "other.json.tmp-" + std::to_string(ended) + "-0"}) {
    std::ofstream(directory / name) << "partial";
  }
  // The second write does the clearing, as the planted files did not exist at the first.
  ASSERT_TRUE(store.set_target_language("fr").has_value());
  // Directory entries come in no fixed order, so they are collected in a set before the
  // comparison.
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"settings.json", running, "settings.json.tmp-x",
                                         "other.json.tmp-" + std::to_string(ended) + "-0"}));
  EXPECT_EQ(store.get_target_language(), "fr");
}

TEST(SettingsStore, DataDirectoryThatCannotBeCreatedFailsAtTheWrite) {
  TempDataHome home;
  SettingsStore store;
  // The application directory's name is taken by a plain file.
  std::ofstream(home.root() / "com.tryvelto.velto") << "x";
  // Reading does not fail when the directory can't be made; it gives the defaults, and the error
  // comes up only when something has to be saved.
  EXPECT_EQ(store.get_target_language(), "en");
  const auto result = store.set_target_language("de");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to write settings file: Not a directory");
  // The value that could not be saved does not stay in memory, so the program does not show a
  // setting that a restart would undo.
  EXPECT_EQ(store.get_target_language(), "en");
}

TEST(SettingsStore, FullDiskLeavesTheOldFileWhole) {
  TempDataHome home;
  SettingsStore store;
  ASSERT_TRUE(store.set_target_language("de").has_value());
  // Taken while writing still works, for the byte for byte comparison after the failure.
  const std::string before = home.read_settings_file();

  // Stand-in for a full disk: no file of this process may grow beyond 16 bytes.
  signal(SIGXFSZ, SIG_IGN);
  // The limit applies to the whole process, so the old one is kept to be put back.
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit tiny = saved;
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again without special rights.
  tiny.rlim_cur = 16;
  setrlimit(RLIMIT_FSIZE, &tiny);
  // The record is far longer than 16 bytes, so the write stops partway. As the signal is ignored,
  // the process gets an error from the write and is not killed.
  const auto result = store.set_target_language("fr");
  // Put back before the first check: a failing ASSERT leaves the function at once, and the tiny
  // limit would then hold for all later tests.
  setrlimit(RLIMIT_FSIZE, &saved);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to write settings file: File too large");
  // The partial text must have gone to another file, since the old one still has each of its
  // bytes.
  EXPECT_EQ(home.read_settings_file(), before);
  EXPECT_EQ(store.get_target_language(), "de");
  // The partly written temporary file is removed by the failed write itself and does not wait for
  // a later one to clear it.
  for (const auto& entry : std::filesystem::directory_iterator(home.settings_file().parent_path())) {
    EXPECT_EQ(entry.path().filename(), "settings.json");
  }
}

}  // namespace
}  // namespace velto::settings
